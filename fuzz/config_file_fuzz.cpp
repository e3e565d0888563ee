// The window's configuration files as they are read from disk: a file is read only when it is
// at most the size asked for, holds no NUL byte and is valid UTF-8, and then its text is its
// bytes exactly (checked against the standard library's reading of UTF-8); anything else is
// refused on one line.

#include "ConfigFile.h"
#include "FuzzSupport.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <string>
#include <unistd.h>

using tkv::fuzz::Reader;

namespace {

// UTF-8 as the standard defines it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool validUtf8(const std::string &s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            n = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size())
                return false;
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (c & 0x3F);
        }
        static const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// One scratch folder for the process, removed at its end by the static that holds it: an atexit
// handler registered while the static is made would run after the static is gone.
struct ScratchFolder
{
    ScratchFolder()
    {
        char pattern[] = "/tmp/tkv-fuzz-config-XXXXXX";
        const char *made = ::mkdtemp(pattern);
        FUZZ_CHECK(made != nullptr);
        path = QString::fromLocal8Bit(made);
    }
    ~ScratchFolder() { QDir(path).removeRecursively(); }
    QString path;
};

const QString &scratchFolder()
{
    static const ScratchFolder folder;
    return folder.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    const qint64 maxBytes = in.byte() % 64 + 1;
    const std::string bytes = in.rest();
    const QString path = scratchFolder() + QStringLiteral("/ports.conf");
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()));
    }
    const tkv::ConfigFileRead read = tkv::readConfigFile(path, maxBytes);
    const bool good = qint64(bytes.size()) <= maxBytes && bytes.find('\0') == std::string::npos
        && validUtf8(bytes);
    FUZZ_CHECK((read.outcome == tkv::ConfigFileRead::Read) == good);
    if (good) {
        // A byte-order mark at the start is no part of the text.
        const std::string bom = "\xEF\xBB\xBF";
        const std::string body = bytes.compare(0, 3, bom) == 0 ? bytes.substr(3) : bytes;
        FUZZ_CHECK(read.text.toUtf8() == QByteArray(body.data(), qsizetype(body.size())));
    } else {
        FUZZ_CHECK(read.outcome == tkv::ConfigFileRead::Refused);
        FUZZ_CHECK(!read.reason.isEmpty() && !read.reason.contains(QLatin1Char('\n')));
    }
    FUZZ_CHECK(tkv::checkConfigFile(path, maxBytes).outcome == read.outcome);
    return 0;
}
