// The codec: hex text both ways, the CRC, the rounding and the comma lists, each against a
// reference written differently (tables, the standard library's parsers and rounding) and
// against its own inverse.

#include "Codec.h"
#include "FuzzSupport.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstring>

using tkv::fuzz::Reader;

namespace {

// CRC-16/MODBUS by a byte table instead of bit by bit.
std::uint16_t referenceCrc(const ByteArray &data, std::size_t count)
{
    // Built once, on the first call. Entry i is what eight shifts make of the value i, XORing in
    // 0xA001 whenever a 1 falls out at the bottom: entry 1 goes 0xA001, 0xF001, 0xD801 and so on
    // to 0xC0C1.
    static const auto table = [] {
        std::vector<std::uint16_t> t(256);
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
            t[i] = static_cast<std::uint16_t>(c);
        }
        return t;
    }();
    // With a count of zero this start value is the result, so GetCRC must give FF FF when it
    // covers nothing.
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

void checkCrc(const ByteArray &bytes, std::int16_t nums, std::size_t flipBit)
{
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    GetCRC(bytes, nums, lo, hi);
    // nums comes raw from the input, so it may be negative or past the end: over 10 bytes, -5
    // covers none and 100 covers 10.
    const std::size_t covered
        = nums <= 0 ? 0 : std::min<std::size_t>(std::size_t(nums), bytes.size());
    const std::uint16_t expected = referenceCrc(bytes, covered);
    FUZZ_CHECK(lo == (expected & 0xFF) && hi == (expected >> 8));

    ByteArray frame = bytes;
    AppendCRC(frame);
    FUZZ_CHECK(frame.size() == bytes.size() + 2);
    // CheckCRC takes its length as a 16-bit signed number, so a longer frame cannot be described
    // to it.
    if (frame.size() > 32767)
        return;
    const auto size = static_cast<std::int16_t>(frame.size());
    // An empty input leaves a frame of the two CRC bytes alone, which must be refused: at least
    // one byte has to come before them.
    FUZZ_CHECK(CheckCRC(frame, size) == (frame.size() >= 3));
    // A length beyond the frame must fail. For a frame of 32767 bytes the cast wraps to -32768,
    // which must fail too.
    FUZZ_CHECK(!CheckCRC(frame, static_cast<std::int16_t>(size + 1)));
    // A CRC-16 catches every single-bit error.
    ByteArray damaged = frame;
    // The CRC bytes keep the frame from being empty, so the modulo is never by zero. In a 3-byte
    // frame, flipBit 29 becomes bit 5 of byte 0.
    const std::size_t bit = flipBit % (damaged.size() * 8);
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    FUZZ_CHECK(!CheckCRC(damaged, size));
}

void checkHexRoundTrip(const ByteArray &bytes)
{
    const std::string text = GetHEXString(bytes);
    FUZZ_CHECK(text.size() == (bytes.empty() ? 0 : bytes.size() * 3 - 1));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 3 == 2)
            FUZZ_CHECK(c == ' ');
        else
            FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    }
    bool ok = false;
    const ByteArray back = GetByteArrForHexString(text, " ", &ok);
    // Empty bytes do not survive the round trip: their empty text is read as one bad part, which
    // gives a single 0.
    if (bytes.empty()) {
        FUZZ_CHECK(!ok && back == ByteArray {0});
    } else {
        FUZZ_CHECK(ok && back == bytes);
    }
}

// The parts of a hex text as the contract describes them: split by the delimiter after the
// spaces at both ends are gone, each part one or two hex digits.
void checkHexParse(const std::string &text, const std::string &delimiter)
{
    bool ok = false;
    const ByteArray parsed = GetByteArrForHexString(text, delimiter, &ok);

    const std::size_t first = text.find_first_not_of(' ');
    std::string rest = first == std::string::npos
        ? std::string()
        : text.substr(first, text.find_last_not_of(' ') - first + 1);
    std::vector<std::string> parts;
    // Searching for an empty delimiter would match at 0 and erase nothing, for ever; the whole
    // text is one part instead.
    if (delimiter.empty()) {
        parts.push_back(rest);
    } else {
        std::size_t at;
        while ((at = rest.find(delimiter)) != std::string::npos) {
            parts.push_back(rest.substr(0, at));
            rest.erase(0, at + delimiter.size());
        }
        parts.push_back(rest);
    }
    FUZZ_CHECK(parsed.size() == parts.size());
    bool allGood = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string &part = parts[i];
        unsigned value = 0;
        const char *end = part.data() + part.size();
        const auto [ptr, ec] = std::from_chars(part.data(), end, value, 16);
        // from_chars stops quietly at the first character it cannot use, so "1G" fails only by
        // ptr, and "001" only by its length.
        const bool good = !part.empty() && part.size() <= 2 && ec == std::errc() && ptr == end;
        allGood = allGood && good;
        // A bad part keeps its place as 0: "0A XX 1F" gives 0A, 00, 1F, with ok false.
        FUZZ_CHECK(parsed[i] == (good ? value : 0u));
    }
    FUZZ_CHECK(ok == allGood);
}

void checkRounding(double value)
{
    const double rounded = roundHalfEven(value);
    if (std::isnan(value)) {
        FUZZ_CHECK(std::isnan(rounded));
        return;
    }
    if (std::isinf(value)) {
        FUZZ_CHECK(rounded == value);
        return;
    }
    FUZZ_CHECK(rounded == std::trunc(rounded));
    // The sign must survive even at zero: -0.3 rounds to -0.0.
    FUZZ_CHECK(std::signbit(rounded) == std::signbit(value));
    const double distance = std::fabs(rounded - value);
    FUZZ_CHECK(distance <= 0.5);
    if (distance == 0.5)
        FUZZ_CHECK(std::fmod(rounded, 2.0) == 0.0);
    // Whatever the rounding mode, the same answer as the default mode's nearest-even.
    const int mode = std::fegetround();
    // nearbyint follows the current mode, which the caller has varied, so it is set for this one
    // call and then put back.
    std::fesetround(FE_TONEAREST);
    const double nearest = std::nearbyint(value);
    std::fesetround(mode);
    FUZZ_CHECK(rounded == nearest);
}

void checkCommaList(const std::string &text)
{
    bool ok = false;
    const std::vector<std::int32_t> parsed = initArr_Long(text, &ok);
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(',', start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    // The last part is added even when empty, so "5," has two parts and an empty text has one.
    parts.push_back(text.substr(start));
    FUZZ_CHECK(parsed.size() == parts.size());
    bool allGood = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string &part = parts[i];
        std::int32_t value = 0;
        const char *end = part.data() + part.size();
        const auto [ptr, ec] = std::from_chars(part.data(), end, value, 10);
        // Spaces are not trimmed and a leading plus is not accepted. A number too large for 32
        // bits sets ec and counts as 0.
        const bool good = !part.empty() && ec == std::errc() && ptr == end;
        allGood = allGood && good;
        FUZZ_CHECK(parsed[i] == (good ? value : 0));
    }
    FUZZ_CHECK(ok == allGood);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const ByteArray all(data, data + size);
    Reader in(data, size);
    const std::uint8_t control = in.byte();
    const std::int16_t nums = static_cast<std::int16_t>(in.word());
    const std::size_t flipBit = in.word();
    double value = 0;
    const std::vector<std::uint8_t> valueBytes = in.bytes(sizeof value);
    // The raw bytes reach NaN, infinities and subnormals as well as ordinary numbers. With fewer
    // than eight left, the other bytes of value stay zero.
    if (!valueBytes.empty())
        std::memcpy(&value, valueBytes.data(), valueBytes.size());
    const std::string delimiter = in.text(control % 4);
    const std::string text = in.rest();

    checkCrc(all, nums, flipBit);
    checkHexRoundTrip(all);
    checkHexParse(text, control & 0x80 ? delimiter : std::string(" "));
    // The rounding must not depend on the mode the caller left behind.
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    // Bits 2 and 3 of control pick the mode, apart from the delimiter's length in bits 0 and 1 and
    // its use in bit 7: 0x86 means a two-byte delimiter, used, and FE_UPWARD.
    std::fesetround(modes[(control >> 2) % 4]);
    checkRounding(value);
    // The mode outlives this call, so without the reset it would carry over into the next input.
    std::fesetround(FE_TONEAREST);
    checkCommaList(text);
    return 0;
}
