#pragma once

// The window's knowledge of the module's holding registers: the one table of the 27 request
// buttons (which register each reads or writes, the request kind it sets, the field it blanks and
// how the written value is encoded), the decoding of an accepted reply by request kind, and the
// conversions from the window's fields to command texts.
//
// A command text is the station-address text (two hex digits), then the function, the register's
// high and low byte and the value's (or, for a read, the count's) high and low byte, each as two
// upper-case hex digits separated by single spaces: "01 03 00 00 00 01". The request cycle adds
// the CRC.
//
// Nothing here touches a widget; the console controller applies the results.

#include "Codec.h"
#include "RoundIndicator.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace RegisterMap {

// The request kinds: which decoding the next accepted reply gets.
namespace Kind {
constexpr std::int32_t TakesNoReplies = -1; // a scan owns the replies
constexpr std::int32_t LogOnly = 0; // at load and after every write
constexpr std::int32_t Temperature = 2;
constexpr std::int32_t RandomId = 8;
constexpr std::int32_t StationAddress = 9;
constexpr std::int32_t BaudRate = 10;
constexpr std::int32_t Offset = 31;
constexpr std::int32_t UpdateTime = 32;
constexpr std::int32_t Led = 33;
constexpr std::int32_t LedFlashMode = 34;
constexpr std::int32_t AutoSend = 35;
constexpr std::int32_t AutoSendProtocol = 36;
constexpr std::int32_t AutoSendInterval = 37;
constexpr std::int32_t StopBits = 50;
constexpr std::int32_t Parity = 51;
} // namespace Kind

// How a button's request is built.
enum class Action {
    Read, // one register
    WriteFixed, // Command::fixedValue
    WriteWholeNumber, // the field's number, rounded half to even, as a 16-bit value
    WriteOffset, // ten times the field's number, rounded half to even, as a 16-bit value
    WriteStationAddress, // the field's number n as n / 256 and n % 256 (truncated division)
    WriteListIndex, // the list's selected entry index; "请先选择" when none is selected
    Restart, // catalogue::RestartGuardWord
};

// What a read does to its field before sending.
enum class Blank {
    Nothing,
    Text, // the text becomes a single space
    ButtonFace, // the indicator's fill becomes the system button-face colour
    NoSelection, // the list selects no entry
};

// How an accepted reply's bytes 3 (b3) and 4 (b4) fill the field of a read's kind.
enum class Decoding {
    None,
    Temperature, // signed b3:b4 over ten; "错误" for the sensor fault value -2048
    Tenths, // signed b3:b4 over ten (the offset)
    Unsigned, // b3 * 256 + b4
    LowByte, // b4 in decimal
    ListEntry, // entry b4 of the list; no entry when b4 names none
    Colour, // indicator fill b4 * 255
};

struct Command
{
    const char *button; // object name of the button
    std::uint16_t reg;
    std::uint8_t function; // rtu::function::ReadHoldingRegisters or WriteSingleRegister
    std::int32_t reqKind; // the kind the button sets; Kind::LogOnly for every write
    const char *field; // read: the field filled by the reply; write: where the value comes from
    Blank blank;
    Action action;
    Decoding decoding; // reads only
    std::uint16_t fixedValue; // WriteFixed only
};

// The 27 buttons: 13 reads, 13 writes of the parameter frames, and the restart.
const std::vector<Command> &commands();

// The row of a button, or null.
const Command *findCommand(const QString &button);

// The read row whose kind is reqKind, or null (for -1, 0 and any value no button sets).
const Command *readForKind(std::int32_t reqKind);

// The low 8 bits of value as two upper-case hex digits: 1 gives "01", 300 "2C", -1 "FF".
QString hexByte(std::int64_t value);

// A number typed into a field: spaces at both ends are ignored; the user's decimal separator or a
// point; no group separators. Empty or unreadable text, infinity and NaN give nothing.
std::optional<double> parseNumber(const QString &text);

// A value's two bytes, high first, as they go into a write request.
struct ValueBytes
{
    std::uint8_t high = 0;
    std::uint8_t low = 0;
};

// A field's text turned into what a request needs, or the message that says why it cannot be.
template<typename T>
struct Converted
{
    std::optional<T> value;
    QString error; // set when value is empty: which field is wrong and what it accepts
};

// The station-address text from Slaveaddr's text: a whole number (rounded half to even) in the
// 32-bit range; its low 8 bits as two hex digits ("300" gives "2C", "0" the broadcast "00").
Converted<QString> stationAddressText(const QString &slaveaddr);

// zhsj and SNEDTIME: a number that rounds to -32768 ... 32767, sent as 16-bit two's complement.
// fieldName names the field in the message.
Converted<ValueBytes> encodeWholeNumber(const QString &text, const QString &fieldName);
// just1: tenths of a degree; ten times the number must round to -32768 ... 32767.
// -0.5 gives FF FB, -12.8 FF 80, 1.25 00 0C.
Converted<ValueBytes> encodeOffset(const QString &text);
// fhGPRSaddr: a number that rounds into the 32-bit range; n / 256 (truncated) and n % 256, each
// by its low 8 bits: 300 gives 01 2C; above 65535 the low 16 bits go out.
Converted<ValueBytes> encodeStationAddress(const QString &text);
// A list's entry index (>= 0): high 00, low the index's low 8 bits.
ValueBytes encodeListIndex(int index);

// station + function + register + the two value bytes; for a read the value is the count 1.
QString commandText(const QString &station, const Command &command, ValueBytes value);

// Two bytes, high first, read as a signed 16-bit number into Nums.
void byte_to_Integer(float &Nums, std::uint8_t a, std::uint8_t B);

// value / 10 computed in single precision, with at most seven significant digits, no exponent,
// no trailing zeros and the user's decimal separator: 250 gives "25", -5 "-0.5".
QString tenthsText(float value);

// What an accepted reply changes in the window.
struct Decoded
{
    enum class Target { Text, ListIndex, FillColour };
    QString field; // object name of the field
    Target target = Target::Text;
    QString text; // Target::Text
    int listIndex = -1; // Target::ListIndex: the entry b4 names (the list decides if it exists)
    tkv::ColorValue colour = 0; // Target::FillColour
};

// The decoding of reply under reqKind, or nothing: kinds without a decoding, replies too short
// to hold byte 4 (every decoding needs it) and exception replies (function byte with its high
// bit set, whatever their length) change no field, so the field stays as its read blanked it. A
// list entry is passed on as the reply names it; the window's own guard on bt turns entry 8 (43000)
// into 9600.
std::optional<Decoded> decodeReply(std::int32_t reqKind, const ByteArray &reply);

// The fill colour of an indicator while its read waits for the reply.
constexpr tkv::ColorValue SysButtonFace = tkv::SystemColor | 15u;

} // namespace RegisterMap
