#pragma once

// The odd files a test puts where a snapshot file belongs: a FIFO, a folder, a Unix socket's file
// and a character device node, each made in the test's own scratch folder (never in the
// machine's /dev).

#include "ScratchDir.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace tkv::test {

// Makes an odd file in dir and gives its path; "" when it cannot be made, with the reason in skip
// when that is the machine's (not root) rather than the test's.
using OddFileMaker = std::function<std::string(const ScratchDir &dir, std::string &skip)>;

inline std::string makeFifo(const ScratchDir &dir, std::string &)
{
    const std::string path = dir.file("fifo");
    return ::mkfifo(path.c_str(), 0644) == 0 ? path : "";
}

inline std::string makeFolder(const ScratchDir &dir, std::string &)
{
    const std::string path = dir.file("folder");
    return ::mkdir(path.c_str(), 0755) == 0 ? path : "";
}

// A Unix socket's file: it stays on the disk after its socket is closed.
inline std::string makeSocket(const ScratchDir &dir, std::string &skip)
{
    const std::string path = dir.file("socket");
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound
        = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (!bound)
        skip = std::string("cannot bind a Unix socket: ") + std::strerror(errno);
    ::close(fd);
    return bound ? path : "";
}

// A node of the kernel's zero device (1, 5); only root may make one.
inline std::string makeDevice(const ScratchDir &dir, std::string &skip)
{
    const std::string path = dir.file("zero");
    if (::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0)
        return path;
    skip = std::string("a device node cannot be made here: ") + std::strerror(errno);
    return "";
}

// A symbolic link named link.json in dir to target.
inline std::string makeLinkTo(const ScratchDir &dir, const std::string &target)
{
    const std::string path = dir.file("link.json");
    return ::symlink(target.c_str(), path.c_str()) == 0 ? path : "";
}

} // namespace tkv::test
