/*
 * Turns the argument list into a ParseResult and supplies the option and version texts. One table
 * of options feeds both the parser and the help, so an option added there is accepted and listed,
 * but reaches a command only once a helper copies it into Settings. parseCommandLine has
 * parseWords split the words and then pass the same Settings through the line, link and command
 * checks in turn. Those helpers return an empty string for success or a message for the user, and
 * the first message ends the checks.
 */
#include "ProgramOptions.h"

#include "Catalogue.h"
#include "OneLine.h"
#include "SerialLibrary.h"
#include "ServiceModel.h"
#include "Version.h"

#include <QCommandLineParser>

namespace tkv::ctl {

namespace {

// Read as Latin-1 by versionText, so it has to stay within that character set.
const char *const ProgramName = "tkv40ctl";

// The default wait depends on the rate and on the request, so the help gives the formula instead
// of one number. Both margins come from the constants themselves, which keeps the text true when
// they change.
QString defaultTimeoutText()
{
    return QStringLiteral("Reply time-out in ms (default: the request's and the reply's time on "
                          "the wire at the rate plus %1 ms for the module's turnaround and USB "
                          "adapters, and %2 ms more for a network port).")
        .arg(TimeoutMarginMs)
        .arg(NetworkPort::ReplyMarginMs);
}

// The options in the order --help lists them.
QList<QCommandLineOption> options()
{
    using O = QCommandLineOption;
    const QString rates = QString::fromStdString(catalogue::ratesText(", "));
    // A default-constructed LineSettings, the same start that Settings::line has, so the defaults
    // quoted in the help are those in force when -b, --parity or --stop-bits is absent.
    const LineSettings line;
    // No entry gives the parser a default value, so value() of an absent option is an empty
    // string. The defaults named in these texts live in Settings or in the commands and have to be
    // kept in step by hand where they are written out as words.
    return {
        O({"p", "port"},
          "The port: COMn as in the window's port table, a device path, a /dev/serial/by-id "
          "link, or a network port (tcp://HOST:PORT, rfc2217://HOST:PORT, "
          "modbus-tcp://HOST[:502]). Every command that talks to a module needs it; apply takes "
          "several; scan scans that port alone.",
          "PORT"),
        O({"b", "baud"}, QStringLiteral("The rate: %1 (default %2).").arg(rates).arg(line.baud),
          "RATE"),
        O("parity",
          QStringLiteral("none, even or odd (default %1).")
              .arg(QLatin1String(rtu::parityName(line.parity))),
          "PARITY"),
        O("stop-bits",
          QStringLiteral("1, 1.5 or 2 (default %1).")
              .arg(QLatin1String(rtu::stopBitsName(line.stopBits))),
          "BITS"),
        O({"a", "station"},
          "The station 0 to 247 (default 0, which the module answers whatever its own "
          "address).",
          "N"),
        O("timeout", defaultTimeoutText(), "MS"),
        O("retries", "Requests sent again after no reply or a bad reply (default 0).", "N"),
        O("echo",
          "auto, on or off (default auto: a leading exact copy of the request is taken as the "
          "adapter's echo and skipped).",
          "MODE"),
        O("rs485",
          "Have the port's driver switch the RS-485 transmitter (the kernel's RS-485 mode: RTS "
          "on while sending, off after it, no delays), for adapters and UARTs that switch by "
          "RTS; a port whose driver has no such mode is refused (exit 3). scan and doctor leave "
          "the ports as they are."),
        O("no-crc", "raw: send the bytes as given, without appending the CRC."),
        O("json",
          "Print one JSON object on standard output, whatever the outcome once the command "
          "line is taken; a failure adds \"error\": {\"exit\", \"says\", \"fix\"} (the "
          "object alone when the command made none). watch prints one object a line (JSON "
          "Lines), its summary last."),
        O("csv",
          "Print comma-separated rows with a header (get, set, raw, ports, watch, scan, apply; "
          "dump and restart print their usual form)."),
        O({"o", "output"},
          "dump: write the snapshot to FILE instead of standard output: a regular file, replaced "
          "whole or left as it was; a folder, FIFO, socket or device is refused.",
          "FILE"),
        O("force",
          "dump: with -o, write through a symbolic link FILE to the file it leads to (as the "
          "shell's > does), creating that file when it is missing."),
        O("all",
          "apply: write every writable value, also those the module already holds. scan: go on "
          "after the first module found and list every one on every port."),
        O("ports",
          "scan: the ports, comma-separated: COMn, COM ranges (COM1-16), device paths (default: "
          "every port of the port table).",
          "LIST"),
        O("rates",
          "scan: the rates to try, comma-separated, or all (default: the window's scan rates).",
          "LIST"),
        O("formats",
          "scan: the line formats, comma-separated (8N1, 8E1, 8O2, ...), or all for none, even "
          "and odd parity with 1 and 2 stop bits (default 8N1).",
          "LIST"),
        O("stations",
          "scan: the stations to probe, comma-separated numbers and ranges (1-247) (default 0, "
          "which the module answers whatever its address).",
          "LIST"),
        O("margin",
          QStringLiteral("scan and commission's scan: added to each trial's wire time for USB "
                         "adapters, 0 to %1 ms "
                         "(default %2).")
              .arg(MostScanMarginMs)
              .arg(ScanMarginMs),
          "MS"),
        O("plan",
          "commission: the plan, a CSV file of rows id,station,tag: each module's ID to its "
          "station and a label.",
          "FILE"),
        O("assign",
          "commission: instead of a plan, the stations of RANGE (FROM-TO, such as 1-40), handed "
          "out in the order the modules come.",
          "RANGE"),
        O("golden", "commission: the snapshot (from dump) whose settings every module gets.",
          "FILE"),
        O("log", "commission: the CSV log of records, appended to (default commission-log.csv).",
          "FILE"),
        O("again",
          "commission: commission a module anew whose ID has a PASS record in the log (a new "
          "module that happens to carry a repeated ID)."),
        O("reference",
          "calibrate: a reference temperature in degrees Celsius (the bath's or dry block's), "
          "once per point, in the order taken.",
          "C"),
        O("operator", "calibrate: the operator's name for the certificate.", "NAME"),
        O("out",
          "calibrate: the folder of the certificate and its record (default the current "
          "folder).",
          "DIR"),
        O("steady-timeout",
          "calibrate: seconds for the readings at a point to become steady, 1 to 86400 "
          "(default 600).",
          "S"),
        O("no-restart",
          "apply: do not restart the module when its station or line settings change."),
        O("since",
          "history: the samples of the last AGE alone, a whole number with s, m, h or d (90s, "
          "15m, 1h, 7d; default: every sample kept).",
          "AGE"),
        O("key", "history: the samples of that parameter alone (temperature, offset, ...).", "KEY"),
        O("database",
          "history: the service's history database (default: "
          "$XDG_STATE_HOME/tkv40/history.sqlite when it exists, else "
          "/var/lib/tkv40/history.sqlite).",
          "FILE"),
        O("interval", "watch: ms from one sample to the next (default 1000, 0 = at once).", "MS"),
        O("count", "watch: stop after N samples (default: at Ctrl-C).", "N"),
        O({"v", "verbose"},
          "Every frame sent and received, with an ISO-8601 time, on standard error."),
        O({"q", "quiet"},
          "Print the bare values alone: get one value a line, scan one module found a line as "
          "PORT RATE FORMAT STATION ID; each command's --help says what its values are. Errors "
          "still go to standard error."),
        O({"h", "help"}, "This text; after a command, that command's help."),
        O("version", "The program's version."),
    };
}

// Shared by parseWords and optionsHelp, so the help lists exactly what the parser accepts.
void addOptions(QCommandLineParser &parser)
{
    // Single-dash letters can be joined: -qv is -q -v, and -a5 is station 5, the rest of the word
    // being the value. Long names therefore need two dashes.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // Names must be unique across the whole list, short ones included, because addOption declines
    // an option whose name is already taken.
    for (const QCommandLineOption &o : options())
        parser.addOption(o);
    // This affects the help text alone; parse() does not insist on a command. It also brings in
    // the "Arguments:" heading at which optionsHelp stops cutting.
    parser.addPositionalArgument("command", "The command and its arguments.", "COMMAND [ARGS]");
}

// value as a whole number within [low, high], or nothing.
std::optional<int> integer(const QString &value, int low, int high)
{
    bool ok = false;
    // Base 10 is fixed, so "010" is ten and "0x10" is refused. Text with a unit, such as "5ms",
    // and numbers too large for an int also leave ok false.
    const int n = value.toInt(&ok, 10);
    // Both bounds are inclusive: with 0 and 247, "247" passes and "248" gives nothing.
    if (!ok || n < low || n > high)
        return std::nullopt;
    return n;
}

// Writes only the fields whose option was given, so the others keep what line already held. After
// a message, line may be partly changed: a good --baud stays stored when --parity is refused.
QString lineOptions(const QCommandLineParser &p, LineSettings &line)
{
    if (p.isSet("baud")) {
        const auto rate = integer(p.value("baud"), 1, 4'000'000);
        // The range is only a first sieve; the catalogue decides. "5000000" already fails the
        // range and is not looked up, and testing rate first keeps the dereference valid.
        if (!rate || !catalogue::rateIndex(*rate))
            return "--baud must be one of the module's rates ("
                + QString::fromStdString(catalogue::ratesText(" ")) + "), not '" + p.value("baud")
                + "'";
        line.baud = *rate;
    }
    if (p.isSet("parity")) {
        const QString v = p.value("parity");
        // The accepted words are those of rtu, while the message and the help spell them out, so a
        // new parity needs both texts changed too.
        const auto parity = rtu::parityNamed(v.toStdString());
        if (!parity)
            return "--parity must be none, even or odd, not '" + v + "'";
        line.parity = *parity;
    }
    if (p.isSet("stop-bits")) {
        const QString v = p.value("stop-bits");
        const auto stopBits = rtu::stopBitsNamed(v.toStdString());
        if (!stopBits)
            return "--stop-bits must be 1, 1.5 or 2, not '" + v + "'";
        line.stopBits = *stopBits;
    }
    return {};
}

// Fills station, time-out, retries and echo under the same contract as lineOptions. The order of
// the checks decides which message appears: --timeout 0 with --retries 101 reports the time-out
// alone.
QString linkOptions(const QCommandLineParser &p, Settings &s)
{
    if (p.isSet("station")) {
        // 0 is let through beside the Modbus device addresses 1 to 247 because it is the broadcast
        // station and the default.
        const auto n = integer(p.value("station"), 0, 247);
        if (!n)
            return "--station must be 0 to 247, not '" + p.value("station") + "'";
        s.station = *n;
    }
    if (p.isSet("timeout")) {
        // 0 is refused rather than read as "no limit" or "default"; the computed wait is chosen by
        // leaving the option out, which keeps timeoutMs unset.
        const auto n = integer(p.value("timeout"), 1, 600'000);
        if (!n)
            return "--timeout must be 1 to 600000 ms, not '" + p.value("timeout") + "'";
        s.timeoutMs = *n;
    }
    if (p.isSet("retries")) {
        const auto n = integer(p.value("retries"), 0, 100);
        if (!n)
            return "--retries must be 0 to 100, not '" + p.value("retries") + "'";
        s.retries = *n;
    }
    if (p.isSet("echo")) {
        // The comparison is exact, capitals included, so "Auto" is refused.
        const QString v = p.value("echo");
        if (v == "auto")
            s.echo = EchoMode::Auto;
        else if (v == "on")
            s.echo = EchoMode::On;
        else if (v == "off")
            s.echo = EchoMode::Off;
        else
            return "--echo must be auto, on or off, not '" + v + "'";
    }
    return {};
}

// The options of commission and calibrate.
QString benchOptions(const QCommandLineParser &p, Settings &s)
{
    // An absent option gives an empty string, which is also the field's initial value, so no isSet
    // test is needed here.
    s.planFile = p.value("plan");
    // An optional field: storing without the test would make an absent --assign look like one
    // given with empty text.
    if (p.isSet("assign"))
        s.assign = p.value("assign");
    s.goldenFile = p.value("golden");
    // logFile starts with a default name, which an unconditional copy would overwrite with an
    // empty string. outDir below is guarded for the same reason.
    if (p.isSet("log"))
        s.logFile = p.value("log");
    s.again = p.isSet("again");
    // values() keeps every repetition in the order typed, which is the order of the calibration
    // points. The texts are not checked as numbers here.
    s.references = p.values("reference");
    s.operatorName = p.value("operator");
    if (p.isSet("out"))
        s.outDir = p.value("out");
    if (p.isSet("steady-timeout")) {
        const auto n = integer(p.value("steady-timeout"), 1, 86'400);
        if (!n)
            return "--steady-timeout must be 1 to 86400 s, not '" + p.value("steady-timeout") + "'";
        s.steadyTimeoutS = *n;
    }
    return {};
}

// scan's --margin.
QString scanMargin(const QCommandLineParser &p, Settings &s)
{
    if (p.isSet("margin")) {
        // The bound is the constant that the help quotes. In the message below, the user's text is
        // filled in last, so a "%1" typed in it is not taken for a placeholder.
        const auto n = integer(p.value("margin"), 0, MostScanMarginMs);
        if (!n)
            return QStringLiteral("--margin must be 0 to %1 ms, not '%2'")
                .arg(MostScanMarginMs)
                .arg(p.value("margin"));
        s.marginMs = *n;
    }
    return {};
}

// Checks first that each option suits the command, then stores the values. An option misplaced and
// malformed at once is therefore reported as misplaced.
QString commandOptions(const QCommandLineParser &p, Settings &s)
{
    // The options that belong to one command each, refused with any other so that a misplaced
    // one does not pass unnoticed (--all serves apply and scan).
    static const QList<QPair<QString, QString>> owners {{"output", "dump"},
                                                        {"force", "dump"},
                                                        {"no-restart", "apply"},
                                                        {"interval", "watch"},
                                                        {"count", "watch"},
                                                        {"since", "history"},
                                                        {"key", "history"},
                                                        {"database", "history"},
                                                        {"plan", "commission"},
                                                        {"assign", "commission"},
                                                        {"golden", "commission"},
                                                        {"log", "commission"},
                                                        {"again", "commission"},
                                                        {"reference", "calibrate"},
                                                        {"operator", "calibrate"},
                                                        {"out", "calibrate"},
                                                        {"steady-timeout", "calibrate"}};
    // Each name must match one in options(), since isSet knows registered names only; the long
    // name also covers the short form, so -o counts as "output".
    for (const auto &[option, command] : owners) {
        // Without a command there is nothing to compare with, so the test is skipped. With one,
        // "watch --key offset" ends in "--key is an option of history only".
        if (p.isSet(option) && !s.command.isEmpty() && s.command != command)
            return "--" + option + " is an option of " + command + " only";
    }
    s.outputFile = p.value("output");
    s.force = p.isSet("force");
    s.all = p.isSet("all");
    s.noRestart = p.isSet("no-restart");
    if (p.isSet("interval")) {
        // 0 is valid and means the next sample at once. The upper bound is one day in milliseconds
        // and fits an int.
        const auto n = integer(p.value("interval"), 0, 86'400'000);
        if (!n)
            return "--interval must be 0 to 86400000 ms, not '" + p.value("interval") + "'";
        s.intervalMs = *n;
    }
    if (p.isSet("count")) {
        // The lowest count is 1; running without an end is expressed by leaving count unset, not
        // by 0.
        const auto n = integer(p.value("count"), 1, 1'000'000'000);
        if (!n)
            return "--count must be 1 to 1000000000, not '" + p.value("count") + "'";
        s.count = *n;
    }
    // These four are stored as typed, and scan parses them when it builds its plan. An unset field
    // leaves the default plan's part alone, hence the isSet test. The pairs need one common type
    // for the loop, so a field that is not an optional string cannot join them.
    for (const auto &[name, field] :
         {std::pair {"ports", &s.scanPorts}, std::pair {"rates", &s.scanRates},
          std::pair {"formats", &s.scanFormats}, std::pair {"stations", &s.scanStations}}) {
        if (p.isSet(name))
            *field = p.value(name);
    }
    if (p.isSet("since")) {
        // The result goes straight into the optional field, so an age that cannot be read leaves
        // it unset, and the next test turns that into the message.
        s.sinceMs = service::parseAge(p.value("since"));
        if (!s.sinceMs)
            return "--since must be a whole number with s, m, h or d (90s, 15m, 1h, 7d), not '"
                + p.value("since") + "'";
    }
    s.historyKey = p.value("key");
    s.database = p.value("database");
    // An absent --database also leaves the field empty, so isSet is what separates the default
    // from an empty name typed by the user, such as --database "".
    if (p.isSet("database") && s.database.isEmpty())
        return QStringLiteral("--database needs a file");
    if (const QString error = scanMargin(p, s); !error.isEmpty())
        return error;
    return benchOptions(p, s);
}

// Returns early at the first problem, with settings filled only up to that point, so they are
// meaningful as a whole only when error is empty and neither help nor version is set.
ParseResult parseWords(const QStringList &args)
{
    ParseResult r;
    QCommandLineParser parser;
    addOptions(parser);
    // Unknown options and missing values end here, before help is looked at: "--help --bogus" is
    // an error, not a request for help.
    if (!parser.parse(args)) {
        // Qt's sentence ends in a full stop, which would stand before the pointer to --help.
        r.error = parser.errorText();
        if (r.error.endsWith('.'))
            r.error.chop(1);
        return r;
    }
    r.help = parser.isSet("help");
    r.version = parser.isSet("version");
    Settings &s = r.settings;
    // The first positional word is the command wherever it stands among the options: "-p COM3 get
    // offset" gives the command "get" and the arguments {"offset"}.
    const QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty()) {
        s.command = positional.front();
        s.arguments = positional.mid(1);
    }
    // Comes after the command is stored, so "scan --help" can show that command's help, and before
    // the value checks, so a bad --station does not get in the way of the help.
    if (r.help || r.version)
        return r;
    s.ports = parser.values("port");
    // The last -p wins for commands that take one port: "-p COM3 -p COM4" gives COM4 here and both
    // in ports. The test is needed because back() must not be called on an empty list.
    s.port = s.ports.isEmpty() ? QString() : s.ports.back();
    s.noCrc = parser.isSet("no-crc");
    s.rs485 = parser.isSet("rs485");
    s.json = parser.isSet("json");
    s.csv = parser.isSet("csv");
    s.verbose = parser.isSet("verbose");
    s.quiet = parser.isSet("quiet");
    if (s.json && s.csv) {
        r.error = "--json and --csv exclude each other";
        return r;
    }
    // The three helpers run only while error is empty, so the user sees one problem at a time:
    // --station 248 with --count 0 reports the station alone.
    r.error = lineOptions(parser, s.line);
    if (r.error.isEmpty())
        r.error = linkOptions(parser, s);
    if (r.error.isEmpty())
        r.error = commandOptions(parser, s);
    return r;
}

} // namespace

ParseResult parseCommandLine(const QStringList &args)
{
    ParseResult r = parseWords(args);
    // Messages quote the user's text and may carry line breaks from it. Doing this here covers
    // every return of parseWords at once, where a new check could easily forget it.
    r.error = oneLine(r.error);
    return r;
}

QString optionsHelp()
{
    // A parser of its own that never parses anything; it is filled only to lay out the help.
    QCommandLineParser parser;
    addOptions(parser);
    // The parser's own text starts with its usage line and the positional arguments; only the
    // option lines are wanted.
    const QString text = parser.helpText();
    // Both headings are Qt's English ones, and the cut relies on "Options:" standing before
    // "Arguments:".
    const qsizetype from = text.indexOf("Options:");
    const qsizetype to = text.indexOf("Arguments:");
    // The length is the distance between the headings: 40 and 900 give 860 characters. Without an
    // "Arguments:" heading, -1 takes everything to the end. Trimming drops the blank line before
    // that heading, and one line break is put back.
    return text.mid(from, to < 0 ? -1 : to - from).trimmed() + '\n';
}

QString versionText()
{
    // Both values go into one arg() call, which fills the places in a single pass, so a percent
    // sign in the first could not be taken for a placeholder.
    return QStringLiteral("%1 %2").arg(QLatin1String(ProgramName),
                                       QLatin1String(tkv::ProjectVersion));
}

} // namespace tkv::ctl
