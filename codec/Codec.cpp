/*
 * Converts between text, bytes and numbers, and computes and checks the CRC that closes a frame.
 * AppendCRC and GetCRC share crc16, and CheckCRC goes through GetCRC, so building and testing a
 * frame cannot disagree on the sum. Both text parsers cut their input with split and then read
 * part by part; a bad part becomes a 0 in its place, so the elements after it keep their
 * positions.
 */
#include "Codec.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One or two hex digits; anything else is outside the contract.
bool parseHexByte(const std::string &part, std::uint8_t &value)
{
    if (part.empty() || part.size() > 2)
        return false;
    int v = 0;
    for (char c : part) {
        const int d = hexDigitValue(c);
        if (d < 0)
            return false;
        // Moves the earlier digit up one hex place: "A5" gives 10, then 10 * 16 + 5 = 165. Two
        // digits at most keep v within 255, so the cast below loses nothing.
        v = v * 16 + d;
    }
    value = static_cast<std::uint8_t>(v);
    return true;
}

bool parseDecimal32(const std::string &part, std::int32_t &value)
{
    std::size_t i = 0;
    const bool negative = !part.empty() && part[0] == '-';
    if (negative)
        i = 1;
    if (i == part.size())
        return false;
    // Accumulate the magnitude in 64 bits; 11 digits already exceed any 32-bit value.
    std::int64_t magnitude = 0;
    for (; i < part.size(); ++i) {
        const char c = part[i];
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + (c - '0');
        // Tested at each digit, so the 64-bit sum cannot overflow however long the part is. The
        // bound is one above the largest positive value because -2147483648 has that magnitude;
        // without the minus sign that number is refused after the loop.
        if (magnitude > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1)
            return false;
    }
    const std::int64_t v = negative ? -magnitude : magnitude;
    if (v > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

// Gives one part more than there are delimiters: "1,,2" gives "1", "" and "2", and an empty text
// gives one empty part, which both parsers report as bad.
std::vector<std::string> split(const std::string &text, const std::string &delimiter)
{
    std::vector<std::string> parts;
    if (delimiter.empty()) {
        parts.push_back(text);
        return parts;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(delimiter, start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
}

std::uint16_t crc16(const ByteArray &data, std::size_t count)
{
    std::uint32_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<std::uint16_t>(crc);
}

} // namespace

void GetCRC(const ByteArray &Data, std::int16_t Nums, std::uint8_t &crcL, std::uint8_t &crcH)
{
    const std::size_t count = Nums <= 0 ? 0 : std::min<std::size_t>(std::size_t(Nums), Data.size());
    const std::uint16_t crc = crc16(Data, count);
    crcL = static_cast<std::uint8_t>(crc & 0xFF);
    crcH = static_cast<std::uint8_t>(crc >> 8);
}

void AppendCRC(ByteArray &frame)
{
    // Computed before the first push_back, since the sum must not cover its own two bytes.
    const std::uint16_t crc = crc16(frame, frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool CheckCRC(const ByteArray &Data, std::int16_t Nums)
{
    if (Nums < 3 || std::size_t(Nums) > Data.size())
        return false;
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    // At least one byte is covered here. For a frame of 8 bytes the sum runs over bytes 0 to 5 and
    // is compared with bytes 6 and 7.
    GetCRC(Data, static_cast<std::int16_t>(Nums - 2), lo, hi);
    return lo == Data[std::size_t(Nums) - 2] && hi == Data[std::size_t(Nums) - 1];
}

std::string GetHEXString(const ByteArray &bData)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bData.size() * 3);
    for (std::size_t i = 0; i < bData.size(); ++i) {
        if (i > 0)
            text += ' ';
        text += digits[bData[i] >> 4];
        text += digits[bData[i] & 0x0F];
    }
    return text;
}

ByteArray GetByteArrForHexString(const std::string &inHexString, const std::string &Delimiter,
                                 bool *ok)
{
    const std::size_t first = inHexString.find_first_not_of(' ');
    // Trimmed before the split: with a space as Delimiter, each space at the ends would otherwise
    // give an empty, bad part.
    const std::string trimmed = first == std::string::npos
        ? std::string()
        : inHexString.substr(first, inHexString.find_last_not_of(' ') - first + 1);
    bool allGood = true;
    ByteArray bytes;
    for (const std::string &part : split(trimmed, Delimiter)) {
        std::uint8_t value = 0;
        if (!parseHexByte(part, value)) {
            allGood = false;
            value = 0;
        }
        bytes.push_back(value);
    }
    if (ok)
        *ok = allGood;
    return bytes;
}

std::vector<std::int32_t> initArr_Long(const std::string &sArr, bool *ok)
{
    bool allGood = true;
    std::vector<std::int32_t> values;
    for (const std::string &part : split(sArr, ",")) {
        std::int32_t value = 0;
        if (!parseDecimal32(part, value)) {
            allGood = false;
            value = 0;
        }
        values.push_back(value);
    }
    if (ok)
        *ok = allGood;
    return values;
}

double roundHalfEven(double value)
{
    const double below = std::floor(value);
    const double fraction = value - below;
    double nearest = below + 1;
    // 2.5 lies above 2, which is even, so it gives 2; -2.5 lies above -3, which is odd, so it
    // gives -2. For an infinity or NaN the fraction is NaN and both tests fail, but below + 1 is
    // still that infinity or NaN.
    if (fraction < 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) == 0))
        nearest = below;
    // A whole number keeps the sign of the value rounded: -1 + 1 is +0 (or -0 when rounding
    // downwards), but -0.5 and every negative value that rounds to zero give -0.
    return std::copysign(nearest, value);
}
