// tkv40-sim's command line: an accepted command line gives only values inside their documented
// ranges, and each number is the one its text spells (read here by a reference written
// differently: digits accumulated with an overflow guard, the C library's strtod).

#include "Catalogue.h"
#include "FuzzSupport.h"
#include "Options.h"

#include <cmath>
#include <cstdlib>

using tkv::fuzz::Reader;
namespace sim = tkv::sim;

namespace {

// The options that take a value, with what each accepts.
enum class Kind { Integer, Baud, Temperature, Fraction, Delay, Text, Word };
struct ValueOption
{
    const char *name;
    Kind kind;
    long long low;
    long long high;
};
const ValueOption ValueOptions[] = {
    {"address", Kind::Integer, 1, 247},
    {"seed", Kind::Integer, 0, 4294967295LL},
    {"turnaround", Kind::Integer, 0, 10'000},
    {"baud", Kind::Baud, 0, 0},
    {"temperature", Kind::Temperature, 0, 0},
    {"fault", Kind::Fraction, 0, 0},
    {"fault", Kind::Delay, 0, 60'000},
    {"link", Kind::Text, 0, 0},
    {"state", Kind::Text, 0, 0},
    {"stop-bits", Kind::Word, 0, 0},
    {"parity", Kind::Word, 0, 0},
};

// A whole decimal number: an optional '-' and digits (leading zeros too), nothing else; a
// number too long for a long double reads as infinity, outside every range.
std::optional<long double> referenceInteger(const std::string &text)
{
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return std::nullopt;
    long double v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return text[0] == '-' ? -v : v;
}

// A decimal with an optional '-' and at most one point, at least one digit, as strtod reads it.
std::optional<double> referenceDecimal(const std::string &text)
{
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    bool digits = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            digits = true;
        else if (text[i] == '.' && !point)
            point = true;
        else
            return std::nullopt;
    }
    if (!digits)
        return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

void checkRanges(const sim::Options &o)
{
    if (o.address)
        FUZZ_CHECK(*o.address >= 1 && *o.address <= 247);
    if (o.baudIndex)
        FUZZ_CHECK(*o.baudIndex < tkv::catalogue::moduleRates().size());
    if (o.stopBits)
        FUZZ_CHECK(*o.stopBits <= 2);
    if (o.parity)
        FUZZ_CHECK(*o.parity <= 2);
    if (o.temperature)
        FUZZ_CHECK(*o.temperature >= -30000 && *o.temperature <= 30000);
    if (o.wander)
        FUZZ_CHECK(*o.wander >= 0 && *o.wander <= 1000);
    FUZZ_CHECK(o.turnaround >= 0 && o.turnaround <= 10'000'000 && o.turnaround % 1000 == 0);
    FUZZ_CHECK(o.faults.dropFraction >= 0 && o.faults.dropFraction <= 1);
    FUZZ_CHECK(o.faults.corruptFraction >= 0 && o.faults.corruptFraction <= 1);
    FUZZ_CHECK(o.faults.extraDelay >= 0 && o.faults.extraDelay <= 60'000'000
               && o.faults.extraDelay % 1000 == 0);
    FUZZ_CHECK(o.link.empty() || o.device.empty());
}

// One option with the input's text as its value, joined by '=' or as the next word.
void checkOneValue(const ValueOption &option, const std::string &text, bool joined)
{
    std::string value = text;
    if (option.kind == Kind::Fraction)
        value = "drop=" + text;
    else if (option.kind == Kind::Delay)
        value = "delay=" + text;
    const std::string name = std::string("--") + option.name;
    const sim::ParsedOptions parsed
        = joined ? sim::parseOptions({name + "=" + value}) : sim::parseOptions({name, value});
    const bool accepted = parsed.error.empty();
    FUZZ_CHECK(parsed.error.find('\n') == std::string::npos);
    if (accepted)
        checkRanges(parsed.options);
    const sim::Options &o = parsed.options;
    const std::optional<long double> integer = referenceInteger(text);
    switch (option.kind) {
    case Kind::Integer: {
        const bool inRange = integer && *integer >= option.low && *integer <= option.high;
        FUZZ_CHECK(accepted == inRange);
        if (!accepted)
            break;
        const long long n = static_cast<long long>(*integer);
        if (option.name == std::string("address"))
            FUZZ_CHECK(o.address == n);
        else if (option.name == std::string("seed"))
            FUZZ_CHECK(o.seed == n);
        else
            FUZZ_CHECK(o.turnaround == n * 1000);
        break;
    }
    case Kind::Baud: {
        std::optional<std::size_t> index;
        if (integer && *integer >= 0 && *integer <= 1e7)
            index = tkv::catalogue::rateIndex(static_cast<int>(*integer));
        FUZZ_CHECK(accepted == index.has_value());
        if (accepted)
            FUZZ_CHECK(o.baudIndex == *index);
        break;
    }
    case Kind::Temperature: {
        const std::optional<double> c = referenceDecimal(text);
        FUZZ_CHECK(accepted == (c && std::fabs(*c) <= 3000.0));
        if (accepted)
            FUZZ_CHECK(o.temperature == std::lround(*c * 10));
        break;
    }
    case Kind::Fraction: {
        const std::optional<double> f = referenceDecimal(text);
        FUZZ_CHECK(accepted == (f && *f >= 0 && *f <= 1));
        if (accepted)
            FUZZ_CHECK(std::fabs(o.faults.dropFraction - *f) <= 1e-300);
        break;
    }
    case Kind::Delay: {
        const bool inRange = integer && *integer >= option.low && *integer <= option.high;
        FUZZ_CHECK(accepted == inRange);
        if (accepted)
            FUZZ_CHECK(o.faults.extraDelay == static_cast<long long>(*integer) * 1000);
        break;
    }
    case Kind::Text:
        FUZZ_CHECK(accepted == !text.empty());
        if (accepted)
            FUZZ_CHECK((option.name == std::string("link") ? o.link : o.statePath) == text);
        break;
    case Kind::Word:
        break;
    }
}

// Words of the input's choosing, option names among them, with ranges checked when accepted.
void checkWords(Reader &in)
{
    const std::vector<std::string> names = sim::longOptionNames();
    std::vector<std::string> words;
    while (!in.empty() && words.size() < 16) {
        const std::uint8_t pick = in.byte();
        std::string word;
        if (pick < 128 && !names.empty()) {
            word = "--" + names[pick % names.size()];
            // Now and then only a prefix, which names the option when it is unique.
            if (pick & 0x40)
                word.resize(2 + (word.size() - 2) * (pick & 0x3F) / 64 + 1);
        }
        const std::string tail = in.text(in.byte() % 12);
        words.push_back((pick & 0x20) && !word.empty() ? word + "=" + tail : word + tail);
    }
    const sim::ParsedOptions parsed = sim::parseOptions(words);
    FUZZ_CHECK(parsed.error.find('\n') == std::string::npos);
    if (parsed.error.empty())
        checkRanges(parsed.options);
    // The parse keeps no state: the same words give the same answer.
    FUZZ_CHECK(sim::parseOptions(words).error == parsed.error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    const std::uint8_t control = in.byte();
    if (control & 1) {
        checkWords(in);
        return 0;
    }
    const std::size_t count = sizeof ValueOptions / sizeof ValueOptions[0];
    const std::string text = in.rest();
    // A command line's words end at their first NUL.
    if (text.find('\0') == std::string::npos)
        checkOneValue(ValueOptions[(control >> 2) % count], text, control & 2);
    return 0;
}
