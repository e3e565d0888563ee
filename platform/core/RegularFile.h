#pragma once

// What the programs share to read a file only when it is a regular file of bounded size, and to
// name what stands in a file's place when it is not one (POSIX).

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace tkv {

// What a file of this stat mode is, for a message: "a regular file", "a folder", "a FIFO",
// "a character device", "a block device", "a socket", "a symbolic link".
QString fileKindText(mode_t mode);

// The system's text for an errno value.
QString errnoText(int error);

// Reads fd until its end or until bytes holds limit bytes; false (errno set) on a read error.
bool readAtMost(int fd, qint64 limit, QByteArray &bytes);

} // namespace tkv
