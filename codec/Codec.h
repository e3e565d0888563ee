#pragma once

// Conversions by which every request is built and every reply is tested and shown:
// CRC-16/MODBUS, spaced hexadecimal text to and from bytes, and comma lists of numbers.
// The functions keep no state, depend on no locale and touch nothing but their arguments.

#include <cstdint>
#include <string>
#include <vector>

using ByteArray = std::vector<std::uint8_t>;

// CRC-16/MODBUS (initial 0xFFFF, reflected polynomial 0xA001, no final xor) of the first Nums
// bytes of Data: low byte into crcL, high byte into crcH. crcL and crcH may be elements of Data
// beyond the covered bytes: they are written only after the CRC is complete.
// Nums <= 0 covers nothing (crcL = crcH = 0xFF); Nums beyond Data's size covers all of Data.
void GetCRC(const ByteArray &Data, std::int16_t Nums, std::uint8_t &crcL, std::uint8_t &crcH);

// Appends the CRC-16/MODBUS of all of frame to it, low byte first: a request or reply frame of
// its bytes.
void AppendCRC(ByteArray &frame);

// True when the frame of Nums bytes at the start of Data ends with the CRC-16/MODBUS of the bytes
// before its last two, low byte first. False for Nums < 3 and for Nums beyond Data's size.
bool CheckCRC(const ByteArray &Data, std::int16_t Nums);

// Each byte as two upper-case hex digits, single spaces between them; "" for no bytes.
std::string GetHEXString(const ByteArray &bData);

// Splits inHexString, with the spaces at both ends removed, at every occurrence of Delimiter
// (exact match; an empty Delimiter does not split) and reads each part as a hex byte.
// A part must be one or two hex digits of either case. Any other part (empty, as from two
// delimiters in a row or an empty text; a character that is no hex digit; three or more digits)
// gives the element 0 and sets *ok to false; *ok is true when every part was good.
// The result always has one element per part, so an empty text gives one element.
ByteArray GetByteArrForHexString(const std::string &inHexString, const std::string &Delimiter,
                                 bool *ok = nullptr);

// To the nearest whole number, a half going to the even neighbour (2.5 gives 2, 3.5 gives 4,
// -0.5 gives -0), whatever the floating-point rounding mode. Infinities and NaN come back as
// they are.
double roundHalfEven(double value);

// Splits sArr at every comma (parts are not trimmed) and reads each part as a decimal integer
// with an optional leading minus sign. A part that is not such a number, or that does not fit in
// 32 bits, gives the element 0 and sets *ok to false; *ok is true when every part was good.
std::vector<std::int32_t> initArr_Long(const std::string &sArr, bool *ok = nullptr);
