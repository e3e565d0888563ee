/*
 * Holds the table of commands and leads a command line to the function that carries it out.
 * runCommandLine() parses the arguments, looks the command up, answers help and version, turns
 * wrong use away with the usage status, and otherwise runs the table entry's function on a
 * Session. The same table feeds the lookup, the list in the program's help and the help of a
 * single command, so a new entry shows up in all three. The help functions above and below it
 * return pieces that programHelp() joins in a fixed order, and their line breaks are made to fit
 * that order.
 */
#include "Commands.h"

#include "ExitCodes.h"
#include "Values.h"

namespace tkv::ctl {

namespace {

// The width of "key:" in the list values' lines; help2man takes a line of two spaces, a word,
// two spaces or more and a text as a tagged paragraph.
constexpr int ListKeyWidth = 10;

// Builds one line for each parameter that takes a named value, straight from the catalogue, so a
// name added there appears here without a change. Every line ends in a newline, which lets
// programHelp() add the baud line directly behind.
QString listValuesHelp()
{
    QString text;
    for (const catalogue::Register &r : catalogue::tkv40().registers()) {
        // Commands are no parameters to set, and a register without a list has no names to show.
        // The rate is a list too, but programHelp() writes its line itself from ratesText().
        if (r.isCommand || !r.isList() || r.address == catalogue::reg::Baud)
            continue;
        // The names keep the order of the catalogue's entries, which matters to a reader who gives
        // a value by its index.
        QStringList names;
        for (const catalogue::ListEntry &e : r.entries)
            names << QString::fromUtf8(e.name);
        // A negative width pads on the right. "led_mode:" has nine characters and gets one space,
        // so with the two spaces on either side its names begin after fourteen characters, as they
        // do for every key that fits. A longer key is not cut; it pushes its names to the right.
        text += QStringLiteral("  %1  %2\n")
                    .arg(QString::fromUtf8(r.key) + ':', -ListKeyWidth)
                    .arg(names.join(", "));
    }
    return text;
}

// The statuses are written out as text and not taken from the constants in ExitCodes.h, so a
// change to one has to be made in both places.
QString exitCodesHelp()
{
    // Starts without a blank line, unlike the two parts after it, because the JSON part that
    // programHelp() puts before it already ends with one.
    return QStringLiteral(
        "Exit status:\n"
        "  0  success\n"
        "  1  other failure\n"
        "  2  usage error (unknown option, command or key, value out of range): nothing is "
        "sent\n"
        "  3  the port cannot be opened (missing, no permission, held by another program), "
        "or hung up or lost its connection while in use\n"
        "  4  no reply (or only the request's own echo)\n"
        "  5  bad reply (CRC, length, station or function)\n"
        "  6  Modbus exception\n"
        "  7  a written value read back differently\n"
        "Where several ports or parameters fail, the highest code. SIGINT, SIGTERM and SIGHUP "
        "end watch with its summary (exit 0) and any other command at once, with the signal's "
        "status; either way the port and its lock file are let go.\n");
}

// What the program reads from its environment: the folders of the port table's files and of
// the history.
QString environmentHelp()
{
    // The leading newline makes the blank line before the heading, since the exit codes end with a
    // single newline. The descriptions begin after twenty characters, and a line that carries on a
    // description is indented as far, so that it stays with its variable.
    return QStringLiteral(
        "\nEnvironment:\n"
        "  XDG_CONFIG_HOME   the folder of tkv40/ports.conf (~/.config where unset)\n"
        "  XDG_RUNTIME_DIR   the folder of the runtime port table tkv40/ports.conf\n"
        "                    (/tmp/tkv40-UID where unset)\n"
        "  XDG_STATE_HOME    the folder of a user's own service's history,\n"
        "                    tkv40/history.sqlite (~/.local/state where unset)\n");
}

// The files it reads: the port table's, which COMn names a device of, as the window reads them,
// the lock files that tell who holds a port, and the service's history. Last: help2man makes a
// section of "Files:" that would take in what follows.
QString filesHelp()
{
    // The descriptions begin after thirty characters here. A path too long for that column stands
    // alone on its line, with its text starting on the next one at the same indent. The paths are
    // plain text: moving a file in the code does not change them.
    return QStringLiteral(
        "\nFiles:\n"
        "  ~/.config/tkv40/ports.conf  lines N=PATH: the device that COMn stands for, as\n"
        "                              in the window; the serial devices of the system\n"
        "                              get the numbers it leaves free\n"
        "  $XDG_RUNTIME_DIR/tkv40/ports.conf\n"
        "                              the runtime table of scripts/run.sh, over\n"
        "                              ports.conf while run.sh runs, so that its virtual\n"
        "                              module has the same COM number here as in the\n"
        "                              window (/tmp/tkv40-UID/ where XDG_RUNTIME_DIR is\n"
        "                              unset; read only from a folder of this user's\n"
        "                              alone; an entry whose device is gone is skipped)\n"
        "  /var/lock/LCK..DEVICE       Qt Serial Port's lock file of a port in use (or\n"
        "                              /run/lock/): written while a port is open, read\n"
        "                              to name the program that holds one\n"
        "  /var/lib/tkv40/history.sqlite\n"
        "                              the history that the system's service tkv40d\n"
        "                              keeps, which history reads unless the user's own\n"
        "                              service keeps one\n");
}

} // namespace

// The table is built at the first call and lives until the program ends. Callers get a reference
// to that one table, and the pointers that findCommand() gives out rely on it staying in place, so
// it must not be returned by value or changed later. The order of the entries is the order in
// which programHelp() lists them.
const std::vector<Command> &commands()
{
    // An entry holds, in this order, the word typed on the command line, the synopsis, the
    // one-line summary, the long help and the function to run. The last value, where given, is
    // manyPorts, which runCommandLine() asks before it lets more than one -p through. The synopsis
    // must begin with the command's name, because the usage line puts it right after "[OPTIONS]".
    // Defaults, limits and exit statuses quoted in the texts are plain words, so a change in a
    // command's code needs its text changed by hand.
    static const std::vector<Command> table = {
        {"ports", "ports", "List the serial ports and whether this user can open them.",
         "Every serial device of the port table: its COM number, device path, /dev/serial/by-id "
         "name, the USB adapter's description, and whether this user can open it now. When not, "
         "why and the fix: missing; no permission (the device's mode, owner and group against "
         "this process's ids), with the group to join; held by another program, named by its "
         "PID and command line (\"held by PID 4711 (tkv40ctl watch temperature)\", fix \"close it "
         "first\"), or by a lock file whose program has ended. Needs no -p. With -q one port a "
         "line: COMn DEVICE.",
         runPorts},
        {"get", "get KEY... | get all", "Read parameters and print them with their units.",
         "Reads each key (function 03) and prints it with its unit: temperatures and offsets "
         "in degrees Celsius with one decimal, list values by their English name (led_mode: "
         "mode1). With -q only the values, one a line in the order of the keys. A key that got "
         "no reply (told on standard error, with the exit code) "
         "gives an empty line with -q and a row with an empty value with --csv. A faulty sensor "
         "reads as 'sensor fault' (null in JSON, with \"faults\": {\"temperature\": "
         "\"sensor\"}).",
         runGet},
        {"set", "set KEY=VALUE...", "Write parameters and verify each by reading it back.",
         "Checks every value against the module's range before anything is sent, then writes "
         "each (function 06) and reads that register alone back (function 03, count 1). A write "
         "to station 0 takes the module's reply, or none (a standard device does not answer "
         "station 0). The rate, the stop bits, the parity and the station take effect after "
         "restart. With -q the values read back, one a line in the order given, an empty line "
         "for one not read back.",
         runSet},
        {"restart", "restart", "Restart the module.",
         "Writes the restart command; the module answers, then restarts on its stored settings "
         "and is silent for about half a second. With -q nothing is printed: the exit status "
         "tells.",
         runRestart},
        {"raw", "raw HEX...", "Send one frame and judge its reply.",
         "Sends the bytes given in hex (\"01 03 00 00 00 01\" or \"010300000001\"), with the "
         "CRC appended unless --no-crc, and prints the reply and its verdict: ok, exception "
         "(code and name), crc, wrong-station, wrong-function, bad-length, echo (only the "
         "request's own bytes came back) or timeout. With --csv one row after the header "
         "sent,reply,verdict,echo_skipped,attempts,exception_code,exception_name. With -q the "
         "reply alone, in hex (an empty line for none).",
         runRaw},
        {"dump", "dump [-o FILE] [--force]",
         "Save every parameter of the module in a snapshot file.",
         "Reads every readable parameter and writes them as a snapshot, JSON, to standard "
         "output or with -o to FILE: {\"format\": \"tkv40-snapshot\", \"version\": 1, "
         "\"program\", \"time\", \"port\", \"line\": {\"baud\", \"parity\", "
         "\"stop_bits\"}, \"station\": the module's own address, \"values\": {key: value, "
         "...}}, keys and values as get --json prints them. Nothing is written when a read "
         "fails. The snapshot is dump's output with -q too; with -o and --json standard output "
         "has {\"written\": FILE}. FILE is a regular file, written beside and renamed into "
         "place once it is whole on the disk: a write that fails (a full disk) leaves the file "
         "there as it was, exit 1. A folder, FIFO, socket or device as FILE is refused before "
         "anything is sent, exit 2 (without -o the snapshot goes to standard output, the way into "
         "a pipe); so is a symbolic link, unless --force, which writes the file it leads to "
         "(creating it when missing, as the shell's > does) with that file's mode kept.",
         runDump},
        {"apply", "apply FILE [--all] [--no-restart]",
         "Make the module like a snapshot, on one port or several at once.",
         "Reads FILE only when it is a regular file of at most 1 MiB (a full snapshot is under "
         "1 KiB) and checks the whole snapshot first (JSON, every key once, its format and "
         "version, every key known and every value within its range): anything else is refused "
         "in one line, exit 2, with nothing sent. Reads the "
         "module, writes the snapshot's writable values that differ (every one with --all; "
         "temperature and id are neither written nor compared), and when the station or a line "
         "setting (baud, stop_bits, parity) changed restarts the module (unless --no-restart) "
         "and goes on at the new settings and station. Reads everything back and prints one "
         "PASS or FAIL line per parameter (--json: {PORT: {key: {\"expected\", \"read\", "
         "\"pass\"}}}); exit 7 when one fails. With several -p options every port is worked "
         "on at once, one module on each, one block of results per port in the order given, "
         "the exit code the highest of them. With -q nothing is printed: the exit status and "
         "standard error tell. A run that stops once it has begun writing says which keys it "
         "wrote and which not; running the same apply again finishes it: a module that gives "
         "nothing at the station and line given is looked for where such a run leaves it (the "
         "snapshot's station, baud, stop_bits and parity taken in one after the other). With "
         "-v each frame is told as it happens.",
         runApply, true},
        {"doctor", "doctor [PORT...]",
         "Explain a silent line: each check in plain words, with its fix.",
         "Goes through what a service engineer checks, in order, on each PORT (or -p PORT), or "
         "on every port of the port table: the device exists (else whether any USB serial adapter "
         "is plugged in and what the kernel log says of one); this user may open it (else its "
         "group, and whether the user is in it or only not yet in this login session); no other "
         "program holds it (by PID and command; on a pseudo-terminal the program that holds "
         "its master side, such as socat, is the line's far end, named in the device check, "
         "and the probe goes through it); no modem manager probes it (the udev tag "
         "ID_MM_DEVICE_IGNORE); the USB adapter's driver, vendor and product, its latency "
         "timer (above 1 ms: the udev rule that sets it) and whether it is an RS-485 kind that "
         "echoes; an echo test (the request coming back before the reply); and a probe at the "
         "common rates and formats, as the default scan tries them. Each check is one sentence "
         "and its fix; the verdict names the module's rate, format, station and ID, or the first "
         "check that keeps the line from being tried (missing, permission, held). With --json "
         "one object per port (in {\"ports\": [...]} when there are several): port, checks "
         "(check, ok, says, fix) and verdict. Exit status 0 with a module found, 3 when the "
         "port cannot be opened (missing, permission, held), 4 at silence, 5 with dubious "
         "bytes only; over several ports the lowest, 0 when any module was found. With -q one "
         "line per port: PORT: verdict.",
         runDoctor, true},
        {"watch", "watch KEY... [--interval MS] [--count N]",
         "Poll parameters and print each sample, then the line's statistics.",
         "Reads the keys every --interval ms (default 1000, 0 = as fast as the line allows) "
         "until Ctrl-C (or SIGTERM, SIGHUP) or --count samples: one line per sample with an "
         "ISO-8601 time; --csv "
         "with a header line, --json one object a line (JSON Lines) {\"time\", \"values\"}, -q "
         "the time and each key's bare value, a word each ('-' for none). A key that "
         "got no reply is empty (CSV) or null with the reason in \"errors\" (JSON). At the "
         "end, also on Ctrl-C, SIGTERM or SIGHUP (exit 0), a summary: requests, replies (valid "
         "ones), time-outs, "
         "CRC failures, exceptions, echoes seen, and the round trip min / median / p95 / max "
         "in ms from the request's first byte written to the reply's last byte read (a "
         "median or p95 above 10 s shown as \"> 10 s\", also in --json); with "
         "--json the last line {\"summary\": {...}}, with --csv and -q on standard error. A port "
         "that hangs up or loses its connection ends the watch, said at once and in the "
         "summary, with exit status 3.",
         runWatch},
        {"scan",
         "scan [-p PORT | --ports LIST] [--rates LIST|all] [--formats LIST|all] [--stations LIST] "
         "[--all] "
         "[--margin MS] [--timeout MS]",
         "Find modules: every port at once, every rate, line format and station asked for.",
         "Tries every port of the port table (or --ports, or -p's port alone) at once; on each "
         "port one trial after "
         "the other, 9600 baud 8N1 first and the other settings by how common they are: the "
         "probe (a read of the station register) at each rate, format and station, waiting as "
         "long as the probe and its reply take on the wire plus --margin (default 30 ms, at most "
         "50) for USB adapters, or --timeout. A reply is confirmed by reading the module's ID. "
         "A module is reported with its own station, from its reply to the probe, which -a "
         "reaches also when the broadcast station 0 found it. "
         "The scan ends at the first module confirmed; with --all it lists every one on every "
         "port. Ports where bytes came but no valid reply are listed as dubious, with the bytes "
         "and what they suggest (an echo, the wrong parity, a second device, several devices "
         "answering the broadcast). Ports that cannot be opened are told on standard error. A "
         "progress bar shows on standard error when it is a terminal. A raw tcp:// port, whose "
         "line settings are the device server's, is tried only at -b, --parity and "
         "--stop-bits (default 9600 8N1) with the stations asked for, which standard error "
         "says once; an rfc2217:// port is scanned as a local one. With -q one module found a "
         "line, PORT RATE FORMAT STATION ID, and the dubious ports on standard error. Exit "
         "status 0 with a module, 4 without, 3 when no port could be opened.",
         runScan, false},
        {"history", "history [--since AGE] [-p NAME] [-a N] [--key KEY] [--database FILE]",
         "Print the samples that the service tkv40d kept, oldest first.",
         "Reads the history database of tkv40d (--database FILE; default the user's own "
         "service's $XDG_STATE_HOME/tkv40/history.sqlite when it exists, else the system "
         "service's /var/lib/tkv40/history.sqlite, which root reads), also while the service "
         "writes it, and prints each sample in time order: its time (ISO 8601 in UTC to the "
         "millisecond), the service's port (by its [port.NAME] in tkv40d.conf), the station, "
         "the module's ID, the key, the value as get prints it (\"sensor fault\", or \"-\" and "
         "the verdict without a valid reply) and the round trip. --since AGE keeps the samples "
         "of the last AGE alone (90s, 15m, 1h, 7d); -p NAME, -a N and --key KEY those of one "
         "port, station or key (-a 0: every station). --json prints one object a line (JSON "
         "Lines), --csv a header and one row a sample, -q one line a sample: TIME PORT STATION "
         "KEY VALUE ('-' for none). Exit status 0 (also when no sample matches), 1 when the "
         "database does not exist or cannot be read, said in one line.",
         runHistory, false},
        {"commission",
         "commission -p PORT (--plan FILE | --assign RANGE) --golden SNAPSHOT [--log FILE] "
         "[--again]",
         "Commission modules one after another at a jig port: station, settings, check, record.",
         "A loop at one jig port: waits for a module (the default scan, again every 0.5 s until "
         "one answers; two answering at once are refused until one is left), takes its ID, "
         "writes its station from the plan (--plan: a CSV file of rows id,station,tag; "
         "--assign FROM-TO: the stations in the order the modules come) and the golden "
         "snapshot's settings, restarts it when its station or line changed, finds it again at "
         "its new line and verifies every value as apply does. Each module's record (time, ID, "
         "tag, station, line, every value, PASS or FAIL with the keys that failed) is appended "
         "to the CSV log (--log, default commission-log.csv), whose records are read first: a "
         "module whose ID has a PASS record there is left as it is unless --again. A plan that "
         "names one ID twice is refused; a module whose ID is in no row, or whose row is done, "
         "is said and left. A FAIL is said loudly with what to do; then \"unplug the module\", "
         "and the port is watched until it is silent before the next. Progress such as \"12 of "
         "40 done, 1 failed\" after each module. The loop ends when the plan is done or at "
         "Ctrl-C (SIGINT, SIGTERM), with the summary. With --json one object per module on "
         "standard output (JSON Lines), the summary last, and the operator's lines on standard "
         "error. Exit status 0, 7 when a module's last record is a FAIL, 1 when the log cannot "
         "be written.",
         runCommission, false},
        {"calibrate",
         "calibrate -p PORT --reference C [--reference C2 ...] [--operator NAME] [--out DIR] "
         "[--steady-timeout S]",
         "Calibrate the module against reference temperatures and write its certificate.",
         "For each reference point (the bath's or dry block's temperature, in the order given; "
         "at a terminal the operator presses Enter once the module is there): reads the "
         "temperature one update time apart until 5 readings in a row lie within 0.1 °C "
         "(--steady-timeout, default 600 s), and takes the as-found reading and error (reading "
         "- reference). At the first point the new offset is the old one less the error, "
         "rounded to the module's 0.1 °C steps; one beyond the offset's range (-12.8 to "
         "12.7 °C) is refused with the reason and nothing is written. The offset is written "
         "and, one update time later, the as-left reading and error taken at every point. The "
         "record (JSON, format tkv40-calibration) and its certificate (PDF: the module's ID, "
         "station and line, the points, the offset before and after, the time, --operator, "
         "the tool's version and the record's SHA-256) go into --out (default the current "
         "folder) as calibration-ID-TIME.json and .pdf. With --json one object: result, says, "
         "offset_written, stopped, and for a calibration the record, the files and the "
         "SHA-256. Exit status 0 when calibrated, 1 when refused, not steady, stopped or the "
         "files cannot be written, 4 without reply.",
         runCalibrate, false},
    };
    // What is returned refers to the static table, not to a local, so it is still valid after the
    // return.
    return table;
}

// Looks the name up from the front and returns a pointer into the static table, which the caller
// does not own and need not free. An empty name matches no entry and gives null like an unknown
// one; runCommandLine() tells the two apart afterwards.
const Command *findCommand(const QString &name)
{
    // Taken by reference on purpose: the address returned below has to be that of the table's
    // entry, not of a copy that ends with the loop.
    for (const Command &c : commands()) {
        // The whole name has to match, upper and lower case included: "Scan" and "sca" are both
        // unknown. No abbreviations are tried.
        if (name == QLatin1String(c.name))
            return &c;
    }
    // Null is no error yet, since --help and --version work without a command.
    return nullptr;
}

// Joins the parts of the program's help into one text: usage, options, commands, keys, list
// values, JSON output, exit status, environment and files. Some parts bring their blank line at
// the front and others at the end, so moving one means checking the line breaks of both its
// neighbours.
QString programHelp()
{
    QString text = QStringLiteral(
        "Usage: tkv40ctl [OPTIONS] COMMAND [ARGUMENTS]\n"
        "Configure and read a TKV40 temperature transmitter over Modbus RTU from the command "
        "line.\n\n");
    // The added newline sets the options apart from the heading of the commands.
    text += optionsHelp() + '\n';
    text += QStringLiteral("Commands:\n");
    // Two lines for a command: the synopsis indented by two spaces, the summary by six. The long
    // help is left to commandHelp(). Both texts go in through one call of arg(), which fills the
    // two places together, so a percent sign with a digit in the synopsis would not be taken for a
    // place.
    for (const Command &c : commands())
        text += QStringLiteral("  %1\n      %2\n")
                    .arg(QLatin1String(c.synopsis), QLatin1String(c.summary));
    // Each part a heading alone on its line after a blank one, as help2man needs to keep the
    // parts and their lines apart.
    text += QStringLiteral("\nKeys:\n  %1\n\n").arg(parameterKeys(catalogue::tkv40()));
    // The heading and the catalogue's lines come first and the baud line joins them below, without
    // a blank line between, so that they read as one list.
    text += QStringLiteral("List values, by name or index:\n") + listValuesHelp();
    // The key is padded to the same width as in listValuesHelp(), which puts the rates in line
    // with the names above: "baud:" has five characters and gets five spaces. The two newlines at
    // the end close the list and make the blank line before the JSON part.
    text += QStringLiteral("  %1  the rate, one of %2\n\n")
                .arg(QStringLiteral("baud:"), -ListKeyWidth)
                .arg(QString::fromStdString(catalogue::ratesText(" ")));
    // Describes what a script can rely on. The last sentence on errors matches runCommandLine(),
    // whose usage errors are written as one line through session.error() and return before the
    // command's run.
    text += QStringLiteral(
        "JSON output:\n"
        "  With --json standard output holds one JSON object once the command line is taken\n"
        "  (watch: one a line, the summary last). When the exit status is not 0 the object\n"
        "  has \"error\": {\"exit\": the exit status, \"says\": the failure in one line, as\n"
        "  standard error has it, \"fix\": what to do, or null}, beside the command's own\n"
        "  members or alone. A usage error (2) is a line on standard error only. Every\n"
        "  command's members, their types and units, and the CSV headers: docs/output.md\n"
        "  beside the README (share/doc/tkv40).\n\n");
    // The last three parts depend on their order: the exit codes end with one newline, and the
    // environment and the files each begin with one, which gives a single blank line between them.
    text += exitCodesHelp();
    text += environmentHelp();
    text += filesHelp();
    return text;
}

// Makes the text for --help given together with a command: usage line, summary and long help, with
// a pointer to the program's help for the options, which are not repeated here. The caller must
// have found the command, since a reference cannot stand for a missing one.
QString commandHelp(const Command &command)
{
    // The three texts are put in by one call of arg(). Chained calls would search the texts
    // already inserted for further places, so a percent sign with a digit in a help text could
    // swallow the next one. The text ends with its own newline, and the caller adds none.
    return QStringLiteral("Usage: tkv40ctl [OPTIONS] %1\n%2\n\n%3\n\nSee tkv40ctl --help for the "
                          "options.\n")
        .arg(QLatin1String(command.synopsis), QLatin1String(command.summary),
             QLatin1String(command.help));
}

// Takes one command line from its arguments to its exit status. Output, errors and the way a port
// is opened all come from the caller, so it can be run on other streams or another opener. The
// order of the tests decides what the user is told when several things apply: help, version, a
// parse error, a missing or unknown command, too many ports, and then the run itself.
int runCommandLine(const QStringList &args, QTextStream &out, QTextStream &err,
                   const LinkOpener &opener)
{
    // A parse error comes back as a value in the result and is looked at further down. Where the
    // parser has set help or version, those are answered even though an error is there as well.
    const ParseResult parsed = parseCommandLine(args);
    // Looked up before anything is tested, because the help branch already needs to know whether
    // there is a command. It may be null until the test further down has passed.
    const Command *command = findCommand(parsed.settings.command);
    if (parsed.help) {
        // With an unknown command or none at all, the help is that of the whole program, and the
        // status is still success.
        out << (command ? commandHelp(*command) : programHelp());
        return exitcode::Ok;
    }
    // Comes after help, so --help wins when both are given. The newline is added here, as
    // versionText() is also used inside a calibration's record.
    if (parsed.version) {
        out << versionText() << '\n';
        return exitcode::Ok;
    }
    // Made before the errors are told because its error() writes them. It gets the parsed settings
    // even when parsing failed, so nothing but error() may be asked of it until the tests below
    // have passed.
    Session session(parsed.settings, out, err, opener);
    // Told before the missing command: when parsing broke off, the command may not have been
    // reached, and the parse error is the better reason to give.
    if (!parsed.error.isEmpty()) {
        session.error(parsed.error + " (see tkv40ctl --help)");
        return exitcode::Usage;
    }
    // Past this test the pointer is valid, and the lines below use it without asking again.
    if (!command) {
        // An empty name means that no command was given, so it gets a text of its own; otherwise
        // the message quotes the word that was typed.
        session.error(parsed.settings.command.isEmpty()
                          ? QStringLiteral("no command given (see tkv40ctl --help)")
                          : "unknown command '" + parsed.settings.command
                              + "' (see tkv40ctl --help)");
        return exitcode::Usage;
    }
    // Stops a command made for one port before it runs: calibrate with two -p options ends here
    // with the usage status and no port is opened. No -p at all passes, since not every command
    // needs one; those that do, such as calibrate, test for it themselves.
    if (parsed.settings.ports.size() > 1 && !command->manyPorts) {
        session.error(
            QStringLiteral("%1 takes one -p (see tkv40ctl --help)").arg(parsed.settings.command));
        return exitcode::Usage;
    }
    // The command runs first and its status goes through finish(), whose result is the program's
    // exit status. Commands therefore return their status and do not end the process themselves,
    // or finish() would be passed over.
    return session.finish(command->run(session));
}

} // namespace tkv::ctl
