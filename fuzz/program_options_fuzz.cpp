// The command lines of tkv40ctl and of the window: an accepted command line gives only values
// inside their documented ranges (station 0 to 247, the module's rates, time-out 1 to 600000 ms,
// retries 0 to 100; ports 1 to 100 with a device path), and a refused one says why on one line.

#include "Catalogue.h"
#include "CommandLine.h"
#include "FuzzSupport.h"
#include "ProgramOptions.h"

#include <QStringList>

using tkv::fuzz::Reader;

namespace {

// Words of the input's choosing: option names among them, the rest as given (a command line's
// words end at a NUL, so the input's NULs end words).
QStringList wordsOf(Reader &in, const QStringList &names)
{
    QStringList words;
    while (!in.empty() && words.size() < 12) {
        const std::uint8_t pick = in.byte();
        QString word;
        if (pick < 160)
            word = names[pick % names.size()];
        if (pick & 0x40)
            word += QLatin1Char('=');
        std::string tail;
        for (std::size_t n = in.byte() % 16; n > 0 && !in.empty(); --n) {
            const char c = static_cast<char>(in.byte());
            if (c == '\0')
                break;
            tail += c;
        }
        words.append(word + QString::fromUtf8(tail.data(), static_cast<qsizetype>(tail.size())));
    }
    return words;
}

void checkCtl(Reader &in)
{
    static const QStringList names
        = {"--baud",      "-b",     "--station", "-a",      "--timeout", "--retries", "--parity",
           "--stop-bits", "--echo", "--json",    "--csv",   "--port",    "-p",        "get",
           "set",         "raw",    "ports",     "restart", "--",        "--help",    "--version"};
    QStringList args {QStringLiteral("tkv40ctl")};
    args += wordsOf(in, names);
    const tkv::ctl::ParseResult r = tkv::ctl::parseCommandLine(args);
    FUZZ_CHECK(!r.error.contains(QLatin1Char('\n')) && !r.error.contains(QLatin1Char('\r')));
    if (!r.error.isEmpty())
        return;
    const tkv::ctl::Settings &s = r.settings;
    FUZZ_CHECK(s.station >= 0 && s.station <= 247);
    FUZZ_CHECK(tkv::catalogue::rateIndex(s.line.baud).has_value());
    if (s.timeoutMs)
        FUZZ_CHECK(*s.timeoutMs >= 1 && *s.timeoutMs <= 600'000);
    FUZZ_CHECK(s.retries >= 0 && s.retries <= 100);
}

void checkWindow(Reader &in)
{
    static const QStringList names = {"--port", "--lang", "--help", "--version", "-h", "--"};
    QStringList args {QStringLiteral("tkv40")};
    args += wordsOf(in, names);
    const tkv::WindowOptions o = tkv::parseWindowOptions(args);
    FUZZ_CHECK(!o.error.contains(QLatin1Char('\n')) && !o.error.contains(QLatin1Char('\r')));
    if (!o.error.isEmpty())
        return;
    for (int n = PortTable::FirstPort - 1; n <= PortTable::LastPort + 1; ++n) {
        const QString path = o.runPorts.devicePath(n);
        if (path.isEmpty())
            continue;
        FUZZ_CHECK(n >= PortTable::FirstPort && n <= PortTable::LastPort);
        FUZZ_CHECK(path.contains(QLatin1Char('/')));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    if (in.flag())
        checkCtl(in);
    else
        checkWindow(in);
    return 0;
}
