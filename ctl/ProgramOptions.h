#pragma once

// The command line of tkv40ctl as one settings struct: the global options, the command and
// its arguments. Parsing never sends anything; a usage error is a one-line message.

#include "Link.h"
#include "ScanPlan.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tkv::ctl {

// The command line speaks in the client library's terms: its link, readings and values, scan,
// snapshots and ports.
using namespace client;

using client::EchoMode;
using rtu::LineSettings;
using rtu::Parity;
using rtu::StopBits;

struct Settings
{
    // As given: "COM3", "/dev/ttyUSB0", a /dev/serial/by-id link, a network address
    // ("rfc2217://HOST:PORT", "tcp://HOST:PORT", "modbus-tcp://HOST[:PORT]"); the last -p.
    QString port;
    QStringList ports; // every -p, in order (apply works on several at once)
    LineSettings line;
    int station = 0;
    std::optional<int> timeoutMs; // unset: the reply's wire time plus TimeoutMarginMs
    int retries = 0;
    EchoMode echo = EchoMode::Auto;
    // --rs485: the driver switches the RS-485 transmitter by RTS (SerialLibrary's Rs485Mode).
    bool rs485 = false;
    bool noCrc = false;
    bool json = false;
    bool csv = false;
    bool verbose = false;
    bool quiet = false;

    // Options of single commands: dump's -o and --force, apply's and scan's --all, apply's
    // --no-restart, watch's --interval and --count.
    QString outputFile;
    bool force = false;
    bool all = false;
    bool noRestart = false;
    int intervalMs = 1000;
    std::optional<int> count;
    // scan's --ports, --rates, --formats, --stations (as given, checked by scan) and --margin;
    // its --all is all.
    std::optional<QString> scanPorts;
    std::optional<QString> scanRates;
    std::optional<QString> scanFormats;
    std::optional<QString> scanStations;
    std::optional<int> marginMs;
    // history's --since (its age in ms), --key and --database; its -p and -a are port and
    // station.
    std::optional<qint64> sinceMs;
    QString historyKey;
    QString database;
    // commission's --plan, --assign, --golden, --log and --again.
    QString planFile;
    std::optional<QString> assign;
    QString goldenFile;
    QString logFile = QStringLiteral("commission-log.csv");
    bool again = false;
    // calibrate's --reference (as given, each a temperature in degrees Celsius), --operator,
    // --out and --steady-timeout.
    QStringList references;
    QString operatorName;
    QString outDir = QStringLiteral(".");
    int steadyTimeoutS = 600;

    QString command; // empty when none was given
    QStringList arguments; // after the command
};

using client::scan::MostScanMarginMs;
using client::scan::ScanMarginMs;
using rtu::TimeoutMarginMs;

struct ParseResult
{
    Settings settings;
    bool help = false; // --help: the program's, or the command's when one is given
    bool version = false;
    QString error; // a usage error, one line, without the program's name
};

// args as main() has them, program name first. Uses QCommandLineParser::parse(), so that
// errors come back here instead of ending the program.
ParseResult parseCommandLine(const QStringList &args);

// The option lines of --help, as the parser lays them out.
QString optionsHelp();

// The version line of --version.
QString versionText();

} // namespace tkv::ctl
