#include "Options.h"

#include "ModuleRegisters.h"

#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace tkv::sim {

namespace {

// A whole decimal number within [low, high].
bool parseInteger(const std::string &text, long long low, long long high, long long &value)
{
    if (text.empty() || text.size() > 19)
        return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -v : v;
    return value >= low && value <= high;
}

// A decimal number with an optional fraction ("25", "-0.5", "0.25"), read without the locale.
bool parseDecimal(const std::string &text, double &value)
{
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        i = 1;
    double v = 0;
    double scale = 0;
    bool digits = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && scale == 0) {
            scale = 1;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (scale == 0) {
                v = v * 10 + (c - '0');
            } else {
                scale /= 10;
                v += (c - '0') * scale;
            }
            if (v > 1e6)
                return false;
        } else {
            return false;
        }
    }
    value = negative ? -v : v;
    return digits;
}

} // namespace

std::string defaultLinkPath()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = runtime && *runtime ? runtime : "/tmp";
    return dir + "/tkv40-sim-" + std::to_string(::getuid());
}

std::string usageText()
{
    return "usage: tkv40-sim [options]\n"
           "A virtual TKV40 temperature transmitter (Modbus RTU slave) on a pseudo-terminal.\n"
           "  --link PATH         symbolic link to the pseudo-terminal (default "
           "${XDG_RUNTIME_DIR:-/tmp}/tkv40-sim-UID)\n"
           "  --device PATH       serve a real serial port instead\n"
           "  --address N         station address 1..247 (default 1)\n"
           "  --baud RATE         300 600 1200 2400 4800 9600 19200 38400 43000 56000 57600 "
           "115200 (default 9600)\n"
           "  --stop-bits 1|1.5|2 (default 1)\n"
           "  --parity none|odd|even (default none)\n"
           "  --state FILE        keep the module's memory in FILE across runs\n"
           "  --seed N            fixes the random ID and every random choice\n"
           "  --turnaround MS     silence before a reply, 0..10000 (default 5)\n"
           "  --temperature C     steady temperature in degrees Celsius (default about 25.0)\n"
           "  --sensor-fault      the temperature register reads -2048\n"
           "  --fault KIND[=V]    drop[=FRACTION] crc[=FRACTION] delay=MS echo silent\n"
           "  --log               one line per frame on standard error\n"
           "  --help              this text\n";
}

ParsedOptions parseOptions(const std::vector<std::string> &args)
{
    ParsedOptions parsed;
    Options &o = parsed.options;
    auto fail = [&](const std::string &why) {
        parsed.error = why;
        return parsed;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const bool isFlag
            = name == "--log" || name == "--sensor-fault" || name == "--help" || name == "-h";
        if (isFlag) {
            if (inlineValue)
                return fail("option " + name + " takes no value");
            if (name == "--log")
                o.log = true;
            else if (name == "--sensor-fault")
                o.sensorFault = true;
            else
                o.help = true;
            continue;
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else {
            if (i + 1 >= args.size())
                return fail("option " + name + " needs a value");
            value = args[++i];
        }
        long long n = 0;
        if (name == "--link") {
            if (value.empty())
                return fail("--link needs a path");
            o.link = value;
        } else if (name == "--device") {
            if (value.empty())
                return fail("--device needs a path");
            o.device = value;
        } else if (name == "--state") {
            if (value.empty())
                return fail("--state needs a path");
            o.statePath = value;
        } else if (name == "--address") {
            if (!parseInteger(value, 1, 247, n))
                return fail("--address must be 1 to 247, not '" + value + "'");
            o.address = static_cast<std::uint16_t>(n);
        } else if (name == "--baud") {
            o.baudIndex.reset();
            if (parseInteger(value, 1, 1'000'000, n)) {
                for (int k = 0; k < Tkv40::ModuleBaudRateCount; ++k) {
                    if (Tkv40::ModuleBaudRates[k] == n)
                        o.baudIndex = static_cast<std::uint16_t>(k);
                }
            }
            if (!o.baudIndex)
                return fail("--baud must be one of the module's rates, not '" + value + "'");
        } else if (name == "--stop-bits") {
            if (value == "1" || value == "1.0")
                o.stopBits = 0;
            else if (value == "1.5")
                o.stopBits = 1;
            else if (value == "2" || value == "2.0")
                o.stopBits = 2;
            else
                return fail("--stop-bits must be 1, 1.5 or 2, not '" + value + "'");
        } else if (name == "--parity") {
            if (value == "none")
                o.parity = 0;
            else if (value == "odd")
                o.parity = 1;
            else if (value == "even")
                o.parity = 2;
            else
                return fail("--parity must be none, odd or even, not '" + value + "'");
        } else if (name == "--seed") {
            if (!parseInteger(value, 0, 0xFFFFFFFFLL, n))
                return fail("--seed must be 0 to 4294967295, not '" + value + "'");
            o.seed = static_cast<std::uint32_t>(n);
        } else if (name == "--turnaround") {
            if (!parseInteger(value, 0, 10'000, n))
                return fail("--turnaround must be 0 to 10000 ms, not '" + value + "'");
            o.turnaround = Micros(n) * 1000;
        } else if (name == "--temperature") {
            double c = 0;
            // Tenths must fit the signed register; -2048 tenths is the fault value.
            if (!parseDecimal(value, c) || std::fabs(c) > 3000.0)
                return fail("--temperature must be degrees Celsius, not '" + value + "'");
            o.temperature = static_cast<std::int16_t>(std::lround(c * 10));
        } else if (name == "--fault") {
            const auto eq = value.find('=');
            const std::string kind = value.substr(0, eq);
            const bool hasArg = eq != std::string::npos;
            const std::string arg = hasArg ? value.substr(eq + 1) : std::string();
            double fraction = 1.0;
            if (kind == "drop" || kind == "crc") {
                if (hasArg && (!parseDecimal(arg, fraction) || fraction < 0 || fraction > 1))
                    return fail("--fault " + kind + " takes a fraction 0 to 1, not '" + arg + "'");
                (kind == "drop" ? o.faults.dropFraction : o.faults.corruptFraction) = fraction;
            } else if (kind == "delay") {
                if (!hasArg || !parseInteger(arg, 0, 60'000, n))
                    return fail("--fault delay needs =MS, 0 to 60000");
                o.faults.extraDelay = Micros(n) * 1000;
            } else if (kind == "echo" && !hasArg) {
                o.faults.echoRequest = true;
            } else if (kind == "silent" && !hasArg) {
                o.faults.silent = true;
            } else {
                return fail("unknown fault '" + value + "' (drop, crc, delay=MS, echo, silent)");
            }
        } else {
            return fail("unknown option '" + name + "'");
        }
    }
    if (!o.link.empty() && !o.device.empty())
        return fail("--link and --device exclude each other");
    return parsed;
}

} // namespace tkv::sim
