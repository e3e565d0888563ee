#pragma once

// A scratch folder that stands in for the system's root in the diagnosis tests: /dev, /sys,
// /proc, /run and /etc written as files, with an /etc/group in which ann is in dialout.

#include "PortDiagnosis.h"
#include "ScratchDir.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tkv::test {

constexpr gid_t DialoutGid = 20;

class SystemTree
{
public:
    explicit SystemTree(const std::string &prefix)
        : m_dir(prefix)
    {
        // The node's group is dialout's number; an unprivileged test owns the files and gives
        // them its own group, which the fixture's /etc/group then names dialout.
        m_gid = ::geteuid() == 0 ? DialoutGid : ::getegid();
        write("/etc/group", "root:x:0:\ndialout:x:" + std::to_string(m_gid) + ":ann\n");
    }
    tkv::ctl::SystemFiles files() const
    {
        return tkv::ctl::SystemFiles(QString::fromStdString(m_dir.path()));
    }
    gid_t gid() const { return m_gid; }

protected:
    const std::string &root() const { return m_dir.path(); }
    // The file at path below the root with text, its folders made as needed.
    void write(const std::string &path, const std::string &text)
    {
        const std::filesystem::path p = m_dir.path() + path;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // /dev/ttyUSB0 as root:dialout 0660.
    void serialNode()
    {
        const std::string node = m_dir.path() + "/dev/ttyUSB0";
        write("/dev/ttyUSB0", "");
        if (::geteuid() == 0)
            ::chown(node.c_str(), 0, m_gid);
        ::chmod(node.c_str(), 0660);
    }

private:
    ScratchDir m_dir;
    gid_t m_gid = 0;
};

} // namespace tkv::test
