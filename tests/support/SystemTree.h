#pragma once

// A scratch folder that stands in for the system's root in the diagnosis tests: /dev, /sys,
// /proc and /run written as files; and the accounts that go with it, in which ann is in dialout,
// whatever users and groups the machine itself has.

#include "PortDiagnosis.h"
#include "ScratchDir.h"

#include <QMap>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tkv::test {

constexpr gid_t DialoutGid = 20;

// Accounts as a test gives them.
class FixtureAccounts : public tkv::client::Accounts
{
public:
    QMap<uid_t, QString> users;
    QMap<gid_t, QString> groups;
    QMap<QString, QList<gid_t>> memberships;

    QString userName(uid_t uid) const override { return users.value(uid, QString::number(uid)); }
    QString groupName(gid_t gid) const override { return groups.value(gid, QString::number(gid)); }
    QList<gid_t> groupsOf(const QString &name) const override { return memberships.value(name); }
};

// A user who is neither the owner of the fixture's files nor in their group by number: its ids
// are chosen apart from this process's own. root is uid 0.
inline tkv::client::Identity person(const char *name, QList<gid_t> groups)
{
    tkv::client::Identity who;
    const bool root = std::string(name) == "root";
    const uid_t other = ::geteuid() == 54321 ? 54322 : 54321;
    const gid_t otherGroup = ::getegid() == 54321 ? 54322 : 54321;
    who.uid = root ? 0 : other;
    who.gid = root ? 0 : otherGroup;
    who.groups = std::move(groups);
    who.userName = name;
    return who;
}

class SystemTree
{
public:
    explicit SystemTree(const std::string &prefix)
        : m_dir(prefix)
    {
        // The node's group is dialout's number; an unprivileged test owns the files and gives
        // them its own group, which the fixture's accounts then name dialout, as they name the
        // files' owner root.
        m_gid = ::geteuid() == 0 ? DialoutGid : ::getegid();
        m_accounts.users = {{0, "root"}, {::geteuid(), "root"}};
        m_accounts.groups = {{0, "root"}, {m_gid, "dialout"}};
        m_accounts.memberships = {{"ann", {m_gid}}, {"bob", {}}};
    }
    tkv::client::SystemFiles files() const
    {
        return tkv::client::SystemFiles(QString::fromStdString(m_dir.path()));
    }
    const tkv::client::Accounts &accounts() const { return m_accounts; }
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
    // A symbolic link at path below the root to target (as the link's text), its folders made.
    void link(const std::string &path, const std::string &target)
    {
        const std::filesystem::path p = m_dir.path() + path;
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_symlink(target, p);
    }
    // /dev/ttyUSB0 as root:dialout 0660.
    void serialNode() { node("/dev/ttyUSB0"); }
    // A device stand-in at path, as root:dialout 0660.
    void node(const std::string &path)
    {
        const std::string file = m_dir.path() + path;
        write(path, "");
        if (::geteuid() == 0 && ::chown(file.c_str(), 0, m_gid) != 0)
            ADD_FAILURE() << "cannot give " << file << " to root:dialout";
        if (::chmod(file.c_str(), 0660) != 0)
            ADD_FAILURE() << "cannot set the mode of " << file;
    }

private:
    ScratchDir m_dir;
    gid_t m_gid = 0;
    FixtureAccounts m_accounts;
};

} // namespace tkv::test
