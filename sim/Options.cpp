/*
 * Turns the words of the command line into an Options record or a one-line message saying why they
 * cannot be used. parseOptions hands the words to parseWords, which lets getopt_long split them
 * and passes each option with its value to applyOption; the first refusal ends the parse. An empty
 * string means accepted all the way up, so a caller must look at the error before using the
 * options. One option table serves the parser, the messages and the list of names, while the help
 * text is written out separately. getopt_long keeps its place in process-wide variables, so two
 * parses must not run at the same time. The text of a silence file is read here too, by the same
 * strict integer parser as the options.
 */
#include "Options.h"

#include "Catalogue.h"
#include "LineSettings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <getopt.h>
#include <unistd.h>

namespace tkv::sim {

namespace {

// The stop bits' register value for a name of the catalogue's or of the window's ("1.0", "2.0").
std::optional<std::uint16_t> stopBitsOf(const std::string &value)
{
    // The names rtu knows are tried first, then the window texts of the catalogue's list entries.
    // The lookup is dereferenced directly, so it relies on the TKV40's catalogue keeping its
    // stop-bits row and on reg::StopBits being that row's address.
    if (const auto stopBits = rtu::stopBitsNamed(value))
        return rtu::stopBitsRegister(*stopBits);
    for (const catalogue::ListEntry &e :
         catalogue::tkv40().byAddress(catalogue::reg::StopBits)->entries) {
        if (value == e.windowText)
            return e.value;
    }
    return std::nullopt;
}

// A whole decimal number within [low, high]: an optional '-' and digits, nothing else. Numbers
// too large for the type are refused like any other out-of-range number.
bool parseInteger(const std::string &text, long long low, long long high, long long &value)
{
    const char *first = text.data();
    const char *last = first + text.size();
    long long v = 0;
    // from_chars skips no blanks and takes no '+', and it stops at the first character that does
    // not fit. For "12x" it reads 12 and leaves end at the 'x', which the test against last
    // refuses.
    const auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last || first == last)
        return false;
    // Stored before the range is checked, so value can change even when the result is false: "300"
    // against 1 to 247 leaves 300 behind. Use value only after true.
    value = v;
    return value >= low && value <= high;
}

// A decimal number with an optional fraction ("25", "-0.5", "0.25", "3."), read without the
// locale: an optional '-', digits with at most one decimal point, at least one digit, no
// exponent. The value is the nearest double, so a fraction of any length reads as its nearest
// value (a long run of zeros before the digits underflows to zero).
bool parseDecimal(const std::string &text, double &value)
{
    // The scan comes first because from_chars alone would also take "inf" and "nan". Skipping a
    // leading '-' here means that a second one, or one further in, is refused as an ordinary bad
    // character.
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    bool digits = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            digits = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    // Refuses the texts that pass the scan without a number in them: "", "-", "." and "-.".
    if (!digits)
        return false;
    double v = 0;
    const char *first = text.data();
    const char *last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, v, std::chars_format::fixed);
    // Without a point, find gives npos and substr keeps the whole text, so a 400-digit integer
    // starting with 9 is refused. "0." followed by 400 zeros and a 1 has only a zero before its
    // point and reads as 0.
    if (ec == std::errc::result_out_of_range) {
        // Out of range leaves v as it was, so the text tells which end: a number with a non-zero
        // digit before its point is too large for a double, any other is nearer zero than any
        // double and reads as zero.
        if (text.substr(0, text.find('.')).find_first_of("123456789") != std::string::npos)
            return false;
        v = 0;
    } else if (ec != std::errc()) {
        return false;
    }
    if (end != last)
        return false;
    value = v;
    return true;
}

// The long options; a value of their own each, so that getopt_long reports which one it saw.
enum OptionId : int {
    // Starting at 256 keeps the ids clear of every character getopt_long can return, such as 'h',
    // ':' and '?'. parseWords also relies on OptLink being the lowest id when it looks at optopt.
    OptLink = 256,
    OptDevice,
    OptAddress,
    OptBaud,
    OptStopBits,
    OptParity,
    OptState,
    OptSilence,
    OptSeed,
    OptTurnaround,
    OptTemperature,
    OptWander,
    OptSensorFault,
    OptFault,
    OptLog,
    OptHelp,
    OptVersion,
};

// The null third column makes getopt_long return the id in the fourth. The row of nulls ends the
// table for getopt_long; loops over the array meet it too and must skip it by its null name. A new
// option needs a row here, an id above, a case in applyOption and a line in usageText.
const option LongOptions[] = {
    {"link", required_argument, nullptr, OptLink},
    {"device", required_argument, nullptr, OptDevice},
    {"address", required_argument, nullptr, OptAddress},
    {"baud", required_argument, nullptr, OptBaud},
    {"stop-bits", required_argument, nullptr, OptStopBits},
    {"parity", required_argument, nullptr, OptParity},
    {"state", required_argument, nullptr, OptState},
    {"silence", required_argument, nullptr, OptSilence},
    {"seed", required_argument, nullptr, OptSeed},
    {"turnaround", required_argument, nullptr, OptTurnaround},
    {"temperature", required_argument, nullptr, OptTemperature},
    {"wander", required_argument, nullptr, OptWander},
    {"sensor-fault", no_argument, nullptr, OptSensorFault},
    {"fault", required_argument, nullptr, OptFault},
    {"log", no_argument, nullptr, OptLog},
    {"help", no_argument, nullptr, OptHelp},
    {"version", no_argument, nullptr, OptVersion},
    {nullptr, 0, nullptr, 0},
};

const char *longName(int id)
{
    for (const option &o : LongOptions) {
        if (o.name && o.val == id)
            return o.name;
    }
    return "?";
}

// "--fault KIND[=V]". An empty result means accepted.
std::string applyFault(const std::string &value, FaultOptions &faults)
{
    // Without '=', find gives npos, so kind is the whole text. "drop=0.25" splits into "drop" and
    // "0.25"; "drop=" counts as having an argument, an empty one, and is refused.
    const auto eq = value.find('=');
    const std::string kind = value.substr(0, eq);
    const bool hasArg = eq != std::string::npos;
    const std::string arg = hasArg ? value.substr(eq + 1) : std::string();
    // A bare "drop" or "crc" keeps this 1.0, the whole fraction. Each call sets only its own
    // kind's field, so repeated --fault options of different kinds add up, and for one kind the
    // last value stands.
    double fraction = 1.0;
    long long n = 0;
    if (kind == "drop" || kind == "crc") {
        if (hasArg && (!parseDecimal(arg, fraction) || fraction < 0 || fraction > 1))
            return "--fault " + kind + " takes a fraction 0 to 1, not '" + arg + "'";
        (kind == "drop" ? faults.dropFraction : faults.corruptFraction) = fraction;
    } else if (kind == "delay") {
        if (!hasArg || !parseInteger(arg, 0, 60'000, n))
            return "--fault delay needs =MS, 0 to 60000";
        // Milliseconds to microseconds: delay=250 stores 250000.
        faults.extraDelay = Micros(n) * 1000;
    } else if (kind == "echo" && !hasArg) {
        faults.echoRequest = true;
    } else if (kind == "silent" && !hasArg) {
        faults.silent = true;
    } else if (kind == "nokeep" && !hasArg) {
        faults.noKeep = true;
    } else {
        // Also reached by a known kind with an argument it does not take, such as "echo=1", since
        // those branches require that there is no '='.
        return "unknown fault '" + value + "' (drop, crc, delay=MS, echo, silent, nokeep)";
    }
    return {};
}

// One option with its value into o. An empty result means accepted.
std::string applyOption(int id, const std::string &value, Options &o)
{
    long long n = 0;
    switch (id) {
    case OptLink:
    case OptDevice:
    case OptState:
        // The three path options share this case; the chained conditional below yields a reference
        // to the matching field, so the assignment writes straight into o.
        if (value.empty())
            return std::string("--") + longName(id) + " needs a path";
        (id == OptLink ? o.link : id == OptDevice ? o.device : o.statePath) = value;
        return {};
    case OptAddress:
        if (!parseInteger(value, 1, 247, n))
            return "--address must be 1 to 247, not '" + value + "'";
        // Compares numbers, not texts, so "1" and "01" count as the same station. A station may
        // appear only once because each address becomes a module of its own on the bus.
        for (const std::uint16_t given : o.addresses) {
            if (given == n)
                return "--address " + std::to_string(n) + " given twice";
        }
        o.addresses.push_back(static_cast<std::uint16_t>(n));
        o.address = o.addresses.front();
        return {};
    case OptBaud:
        // Cleared first because the test below looks at the field itself: in "--baud 9600 --baud
        // 5" the earlier index would otherwise let the bad second value pass.
        o.baudIndex.reset();
        // The upper bound also keeps the cast to int within range; whether the number is one of
        // the module's rates is decided by rateIndex.
        if (parseInteger(value, 1, 1'000'000, n)) {
            if (const auto index = tkv::catalogue::rateIndex(static_cast<int>(n)))
                o.baudIndex = static_cast<std::uint16_t>(*index);
        }
        if (!o.baudIndex)
            return "--baud must be one of the module's rates, not '" + value + "'";
        return {};
    case OptStopBits:
        o.stopBits = stopBitsOf(value);
        if (!o.stopBits)
            return "--stop-bits must be 1, 1.5 or 2, not '" + value + "'";
        return {};
    case OptParity:
        if (const auto parity = rtu::parityNamed(value)) {
            o.parity = rtu::parityRegister(*parity);
            return {};
        }
        return "--parity must be none, odd or even, not '" + value + "'";
    case OptSilence:
        if (value.empty())
            return "--silence needs a FILE";
        o.silencePath = value;
        return {};
    case OptSeed:
        if (!parseInteger(value, 0, 0xFFFFFFFFLL, n))
            return "--seed must be 0 to 4294967295, not '" + value + "'";
        o.seed = static_cast<std::uint32_t>(n);
        return {};
    case OptTurnaround:
        if (!parseInteger(value, 0, 10'000, n))
            return "--turnaround must be 0 to 10000 ms, not '" + value + "'";
        // Milliseconds to microseconds, so 5 gives 5000, the same as the default in Options.
        o.turnaround = Micros(n) * 1000;
        return {};
    case OptTemperature: {
        double c = 0;
        // Tenths must fit the signed register; -2048 tenths is the fault value.
        if (!parseDecimal(value, c) || std::fabs(c) > 3000.0)
            return "--temperature must be degrees Celsius, not '" + value + "'";
        // lround goes to the nearest tenth, halves away from zero: 21.46 becomes 215. The limit of
        // 3000 degrees gives 30000, which fits the 32767 of an int16_t.
        o.temperature = static_cast<std::int16_t>(std::lround(c * 10));
        return {};
    }
    case OptWander: {
        double c = 0;
        if (!parseDecimal(value, c) || c < 0 || c > 100.0)
            return "--wander must be 0 to 100 degrees Celsius, not '" + value + "'";
        // Anything under 0.05 rounds to 0 tenths, which means steady: 0.04 degrees stores 0.
        o.wander = static_cast<std::int16_t>(std::lround(c * 10));
        return {};
    }
    case OptFault:
        return applyFault(value, o.faults);
    case OptSensorFault:
        o.sensorFault = true;
        return {};
    case OptLog:
        o.log = true;
        return {};
    case OptHelp:
        o.help = true;
        return {};
    case OptVersion:
        o.version = true;
        return {};
    default:
        return "unknown option";
    }
}

} // namespace

std::optional<std::set<std::uint16_t>> parseSilentStations(const std::string &text,
                                                           std::string &error)
{
    // A set, so a station listed twice counts once, unlike a repeated --address, which is refused.
    std::set<std::uint16_t> stations;
    std::string word;
    // Ends the word collected so far. An empty word is accepted, so runs of separators do no harm:
    // "3,, 5" gives stations 3 and 5. The word is cleared after use, or the next number would be
    // appended to it.
    const auto take = [&]() {
        if (word.empty())
            return true;
        long long n = 0;
        if (!parseInteger(word, 1, 247, n)) {
            error = "not a station 1 to 247: '" + word + "'";
            return false;
        }
        stations.insert(static_cast<std::uint16_t>(n));
        word.clear();
        return true;
    };
    for (const char c : text) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!take())
                return std::nullopt;
        } else {
            // Any other character joins the word and is judged with it, so "3;5" is one bad word
            // and the whole text is refused.
            word += c;
        }
    }
    // The last word may have no separator after it, so it is taken here.
    if (!take())
        return std::nullopt;
    return stations;
}

std::string defaultLinkPath()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset, as ":-" does in the shell form shown in the help. The
    // user's number in the name keeps the links of different users apart in a shared /tmp.
    const std::string dir = runtime && *runtime ? runtime : "/tmp";
    return dir + "/tkv40-sim-" + std::to_string(::getuid());
}

std::string usageText()
{
    // The rates and the default rate come from the catalogue and follow it; the other limits and
    // defaults are plain text and must be changed together with applyOption and Options.
    // "${XDG_RUNTIME_DIR:-/tmp}" is printed as it stands, not expanded.
    return "Usage: tkv40-sim [options]\n"
           "A virtual TKV40 temperature transmitter (Modbus RTU slave) on a pseudo-terminal.\n"
           "It prints the path of its line, then serves until SIGINT or SIGTERM; SIGUSR1\n"
           "reads the --silence file again.\n"
           "\n"
           "Options:\n"
           "  --link PATH         symbolic link to the pseudo-terminal (default\n"
           "                      ${XDG_RUNTIME_DIR:-/tmp}/tkv40-sim-UID)\n"
           "  --device PATH       serve a real serial port instead\n"
           "  --address N         station address 1..247 (default 1); repeated, a bus of one\n"
           "                      module per station on the one line\n"
           "  --baud RATE         "
        + tkv::catalogue::ratesText() + " (default " + std::to_string(tkv::catalogue::FallbackRate)
        + ")\n"
          "  --stop-bits N       1, 1.5 or 2 (default 1)\n"
          "  --parity P          none, odd or even (default none)\n"
          "  --state FILE        keep the module's memory in FILE across runs\n"
          "  --silence FILE      at start and at each SIGUSR1, the stations listed in FILE\n"
          "                      (numbers separated by commas, spaces or lines) fall silent\n"
          "                      and every other one answers; an empty or missing FILE\n"
          "                      silences none\n"
          "  --seed N            fixes the random ID and every random choice\n"
          "  --turnaround MS     silence before a reply, 0..10000 (default 5)\n"
          "  --temperature C     steady temperature in degrees Celsius (default about 25.0)\n"
          "  --wander C          at each update the temperature is drawn afresh within C\n"
          "                      degrees of the set one (noise, not a walk); 0 steady\n"
          "  --sensor-fault      the temperature register reads -2048\n"
          "  --fault KIND[=V]    drop[=FRACTION] crc[=FRACTION] delay=MS echo silent\n"
          "                      nokeep (writes answered as usual, none kept)\n"
          "  --log               one line per frame on standard error\n"
          "  -h, --help          this text, then exit\n"
          "  --version           the program's name and version, then exit\n"
          "\n"
          "Exit status:\n"
          "  0  stopped by SIGINT or SIGTERM\n"
          "  1  the line failed while serving\n"
          "  2  bad options, an unusable path or state file\n"
          "\n"
          "Environment:\n"
          "  XDG_RUNTIME_DIR   the folder of the default link (/tmp where unset)\n"
          "\n"
          "Files:\n"
          "  ${XDG_RUNTIME_DIR:-/tmp}/tkv40-sim-UID\n"
          "                      the default link to the pseudo-terminal, made at start\n"
          "                      and removed at the end\n"
          "  FILE of --state     the module's memory: read at start when it exists,\n"
          "                      saved at start and after each change\n"
          "  FILE of --silence   the stations kept silent: read at start and at SIGUSR1\n";
}

std::vector<std::string> longOptionNames()
{
    std::vector<std::string> names;
    for (const option &o : LongOptions) {
        if (o.name)
            names.emplace_back(o.name);
    }
    return names;
}

namespace {

// The message names words as they were given; a control character in one (a line break, say)
// is shown as \xNN, so the message stays one line.
std::string oneLine(const std::string &message)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string line;
    for (const char c : message) {
        // Unsigned, because where char is signed the bytes of a UTF-8 letter would be negative,
        // pass the test below and be escaped. A line break, 0x0A, becomes "\x0A" from digits[0]
        // and digits[10].
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            line += "\\x";
            line += digits[byte >> 4];
            line += digits[byte & 0x0F];
        } else {
            line += c;
        }
    }
    return line;
}

ParsedOptions parseWords(const std::vector<std::string> &args)
{
    ParsedOptions parsed;
    Options &o = parsed.options;

    // getopt_long takes a writable argv; the copies live as long as the parse.
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    // getopt_long skips the first word as the program's name. With it in place, words and argv
    // share their indexes, which the messages below depend on.
    words.emplace_back("tkv40-sim");
    words.insert(words.end(), args.begin(), args.end());
    // The pointers are taken only once words is complete: adding a word later could move the
    // strings and leave argv pointing at freed memory.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    // argv ends with a null pointer as C expects, and argc does not count it.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    // '+': stop at the first word that is not an option instead of reordering; ':': report a
    // missing value apart from an unknown option. optind 0 starts getopt afresh, so the
    // function can be called more than once in a process. opterr 0: the messages are ours.
    optind = 0;
    opterr = 0;
    for (;;) {
        // Notes which word getopt_long is about to read, since the call moves optind past it. On
        // the first round optind is still 0, though reading starts at word 1.
        const int previous = optind == 0 ? 1 : optind;
        const int id = getopt_long(argc, argv.data(), "+:h", LongOptions, nullptr);
        if (id == -1)
            break;
        const std::string word = previous < argc ? words[static_cast<std::size_t>(previous)] : "";
        // Drops the value, so "--colour=red" is reported as '--colour', in the spelling the user
        // typed, abbreviated or not.
        const std::string name = word.substr(0, word.find('='));
        if (id == ':') {
            parsed.error = "option " + name + " needs a value";
            return parsed;
        }
        // An unknown short option leaves its character in optopt, below OptLink, so it is reported
        // as unknown as well. So is a prefix that fits several options, such as "--st".
        if (id == '?') {
            // optopt names a known option given a value it does not take; 0 an unknown one.
            if (optopt >= OptLink)
                parsed.error = std::string("option --") + longName(optopt) + " takes no value";
            else
                parsed.error = "unknown option '" + name + "'";
            return parsed;
        }
        // optarg is null for an option without a value, and a std::string must not be built from
        // null, hence the "".
        const std::string why = applyOption(id == 'h' ? OptHelp : id, optarg ? optarg : "", o);
        if (!why.empty()) {
            parsed.error = why;
            return parsed;
        }
    }
    // Because of the '+', optind now stands at the first word that is not an option; anything left
    // over is refused.
    if (optind < argc) {
        parsed.error = "unexpected argument '" + words[static_cast<std::size_t>(optind)] + "'";
        return parsed;
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (!o.link.empty() && !o.device.empty())
        parsed.error = "--link and --device exclude each other";
    return parsed;
}

} // namespace

ParsedOptions parseOptions(const std::vector<std::string> &args)
{
    ParsedOptions parsed = parseWords(args);
    // Done once here for every message, as many of them quote the user's words. An empty error
    // stays empty, so success is still recognisable.
    parsed.error = oneLine(parsed.error);
    return parsed;
}

} // namespace tkv::sim
