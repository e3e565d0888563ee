// apply's reading of its file, through real files of each kind: a regular file holding the
// input's bytes, a FIFO fed them, and a file past the limit. A regular file of up to the limit is
// read as its bytes exactly; anything else is refused on one line naming why; a FIFO is never
// read from (every byte fed stays in it), and no more than the limit and one byte are ever read
// from a descriptor.

#include "FuzzSupport.h"
#include "SnapshotFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using tkv::fuzz::Reader;
namespace client = tkv::client;

namespace {

// What a FIFO holds without a reader (Linux's default pipe buffer).
constexpr std::size_t PipeBytes = 65536;

// One scratch folder for the process, removed at its end (with the static that holds it, which
// an atexit handler registered while making it would outlive).
struct ScratchFolder
{
    ScratchFolder()
    {
        char pattern[] = "/tmp/tkv-fuzz-snapshot-file-XXXXXX";
        const char *made = ::mkdtemp(pattern);
        FUZZ_CHECK(made != nullptr);
        path = made;
    }
    ~ScratchFolder() { QDir(QString::fromStdString(path)).removeRecursively(); }
    std::string path;
};

const std::string &scratchFolder()
{
    static const ScratchFolder folder;
    return folder.path;
}

void writeRegular(const std::string &path, const std::string &bytes, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()));
    FUZZ_CHECK(::ftruncate(fd, size) == 0);
    ::close(fd);
}

void checkRefusal(const client::SnapshotFileRead &read, const char *reason)
{
    FUZZ_CHECK(!read.bytes);
    FUZZ_CHECK(!read.reason.isEmpty() && !read.reason.contains(QLatin1Char('\n')));
    FUZZ_CHECK(read.reason.contains(QLatin1String(reason)));
}

// Read on a descriptor of the fuzz target's own: the place it stopped at is no further than the
// limit and one byte.
client::SnapshotFileRead readOnDescriptor(const std::string &path, qint64 limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    client::SnapshotFileRead read = client::readSnapshotFrom(fd, limit);
    // A FIFO has no place to tell (ESPIPE); what is left in it is checked instead.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    FUZZ_CHECK(at >= 0 ? at <= limit + 1 : errno == ESPIPE);
    ::close(fd);
    return read;
}

void regularFile(const std::string &bytes, qint64 limit)
{
    const std::string path = scratchFolder() + "/regular.json";
    writeRegular(path, bytes, off_t(bytes.size()));
    const client::SnapshotFileRead read
        = client::readSnapshotFile(QString::fromStdString(path), limit);
    const bool fits = qint64(bytes.size()) <= limit;
    if (fits) {
        FUZZ_CHECK(read.bytes && *read.bytes == QByteArray::fromStdString(bytes));
        FUZZ_CHECK(read.reason.isEmpty());
    } else {
        checkRefusal(read, "larger than");
    }
    const client::SnapshotFileRead again = readOnDescriptor(path, limit);
    FUZZ_CHECK(again.bytes == read.bytes && again.reason == read.reason);
}

void pastTheLimit(const std::string &bytes, qint64 limit, std::uint8_t extra)
{
    const std::string path = scratchFolder() + "/large.json";
    const off_t size = std::max<off_t>(off_t(bytes.size()), off_t(limit) + 1 + extra);
    writeRegular(path, bytes, size);
    checkRefusal(client::readSnapshotFile(QString::fromStdString(path), limit), "larger than");
    checkRefusal(readOnDescriptor(path, limit), "larger than");
}

void fifo(std::string bytes, qint64 limit)
{
    bytes.resize(std::min(bytes.size(), PipeBytes));
    const std::string path = scratchFolder() + "/fifo.json";
    ::unlink(path.c_str());
    FUZZ_CHECK(::mkfifo(path.c_str(), 0600) == 0);
    // The feeder holds both ends, so that neither its open nor the reader's blocks.
    const int feeder = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    FUZZ_CHECK(feeder >= 0);
    FUZZ_CHECK(bytes.empty()
               || ::write(feeder, bytes.data(), bytes.size()) == ssize_t(bytes.size()));
    checkRefusal(client::readSnapshotFile(QString::fromStdString(path), limit), "a FIFO");
    checkRefusal(readOnDescriptor(path, limit), "a FIFO");
    std::string left(bytes.size() + 1, '\0');
    const ssize_t n = ::read(feeder, left.data(), left.size());
    FUZZ_CHECK(bytes.empty() ? n < 0 && errno == EAGAIN : n == ssize_t(bytes.size()));
    FUZZ_CHECK(bytes.empty() || left.compare(0, bytes.size(), bytes) == 0);
    ::close(feeder);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    const qint64 limit = in.word() % 2048 + 1;
    const std::uint8_t kind = in.byte();
    const std::uint8_t extra = in.byte();
    const std::string bytes = in.rest();
    switch (kind % 3) {
    case 0:
        regularFile(bytes, limit);
        break;
    case 1:
        fifo(bytes, limit);
        break;
    default:
        pastTheLimit(bytes, limit, extra);
        break;
    }
    return 0;
}
