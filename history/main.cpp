// tkv40-history: the samples of the service's history that a filter lets through, in time
// order, one line each as SampleLine.h writes them. tkv40ctl history runs it from
// libexec/tkv40/ and formats what it prints: a program of its own so that Qt SQL and its SQLite
// driver are loaded for the history alone, and tkv40ctl's other commands start without them.
//
// It opens the database read-only beside a writing service (HistoryReader). Exit status 0 when
// the samples were read (none is no failure), 1 with one line on standard error when the
// database cannot be read, 2 for arguments it does not take.

#include "HistoryReader.h"
#include "SampleLine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

const char Usage[] = "Usage: tkv40-history DATABASE [--since-ms UTC_MS] [--port NAME] "
                     "[--station N] [--key KEY]\n"
                     "The samples of tkv40d's history, one line each, for tkv40ctl history.\n";

std::optional<qint64> number(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return std::nullopt;
    return n;
}

// The filter of the options after the database; false at an option it does not take.
bool parseFilter(int argc, char **argv, tkv::service::HistoryFilter &filter)
{
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc)
            return false;
        const char *option = argv[i];
        const char *value = argv[i + 1];
        if (std::strcmp(option, "--since-ms") == 0) {
            filter.sinceMs = number(value);
            if (!filter.sinceMs)
                return false;
        } else if (std::strcmp(option, "--station") == 0) {
            const auto n = number(value);
            if (!n || *n < 0 || *n > 255)
                return false;
            filter.station = int(*n);
        } else if (std::strcmp(option, "--port") == 0) {
            filter.port = QString::fromUtf8(value);
        } else if (std::strcmp(option, "--key") == 0) {
            filter.key = QString::fromUtf8(value);
        } else {
            return false;
        }
    }
    return true;
}

int fail(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(Usage, stdout);
        return 0;
    }
    tkv::service::HistoryFilter filter;
    if (argc < 2 || argv[1][0] == '-' || !parseFilter(argc, argv, filter)) {
        std::fputs(Usage, stderr);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    tkv::service::HistoryReader reader;
    QString error;
    if (!reader.open(path, error))
        return fail(error);
    bool written = true;
    const std::int64_t count = reader.samples(
        filter,
        [&](const tkv::service::Sample &s) {
            const QByteArray line = tkv::service::sampleLine(s).toUtf8() + '\n';
            written
                = std::fwrite(line.constData(), 1, line.size(), stdout) == std::size_t(line.size());
            return written;
        },
        error);
    if (count < 0)
        return fail(error);
    if (!written || std::fflush(stdout) != 0)
        return fail(QStringLiteral("cannot write the samples: ") + std::strerror(errno));
    return 0;
}
