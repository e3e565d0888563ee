#pragma once

// The snapshot files on disk: the one apply reads and the one dump -o writes. Either is a regular
// file. apply never blocks on a FIFO, never reads a device without end and never takes more than
// a snapshot's worth of bytes; dump never puts a file in the place of a device, FIFO, socket or
// folder, writes through a symbolic link only when told to, and a dump that fails leaves the
// previous file as it was.

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace tkv::client {

// The most apply reads: a full snapshot is under 1 KiB.
constexpr qint64 MostSnapshotBytes = qint64(1) << 20;

struct SnapshotFileRead
{
    std::optional<QByteArray> bytes; // the file's content, when it was read
    QString reason; // why not, on one line ("a FIFO, not a regular file", "larger than 1 MiB")
};

// path's content when it is a regular file (links followed) of at most maxBytes. Anything else
// is not even opened; once open, the file is checked again on its descriptor, so that one put in
// its place meanwhile is refused too.
SnapshotFileRead readSnapshotFile(const QString &path, qint64 maxBytes = MostSnapshotBytes);

// The content of fd, already open, when it is a regular file of at most maxBytes (checked with
// fstat); at most maxBytes + 1 bytes are read from it, whatever its size claims.
SnapshotFileRead readSnapshotFrom(int fd, qint64 maxBytes = MostSnapshotBytes);

// The file that dump -o FILE writes: FILE itself, or with --force the file a symbolic link FILE
// leads to (as the shell's > writes it), which need not exist yet.
struct OutputFile
{
    QString path; // empty when refused
    std::optional<mode_t> mode; // the permission bits of the file there now, if any
    uid_t owner = 0;
    gid_t group = 0;
    QString refusal; // why FILE is refused, on one line, naming what stands there
};

// Checked before any request goes out: FILE is refused when it is a folder, FIFO, socket or
// device, when a symbolic link without followLink (one that leads nowhere too), when the user
// may not write it, or when its folder is missing or not writable.
OutputFile outputFileFor(const QString &path, bool followLink);

// The calls the writing makes on the system, so that a test can fail any of them.
class FileCalls
{
public:
    virtual ~FileCalls() = default;
    virtual ssize_t write(int fd, const void *data, size_t size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int rename(const char *from, const char *to);
};

// The system's own calls.
FileCalls &systemFileCalls();

// Writes bytes into a new file beside out.path, flushed to the disk with out's mode (and owner
// where this user may give it), and renames it over out.path; true when every step succeeded.
// On any failure the new file is removed, out.path is as it was, and error says why in one line.
bool writeSnapshotFile(const OutputFile &out, const QByteArray &bytes, QString &error,
                       FileCalls &calls = systemFileCalls());

} // namespace tkv::client
