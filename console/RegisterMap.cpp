/*
 * Translates between the window's fields and the module's registers in both directions. Going out,
 * a button's row in the table names the register and the action, one of the encoders turns field
 * text into two bytes or an error message, and the row and bytes become a command text still
 * lacking its CRC. Coming back, the request kind leads to the read row that set it, and that row
 * decides how the reply's bytes are shown. The table is constant, so the only outside influence on
 * results is the locale and the translations.
 */
#include "RegisterMap.h"

#include "Catalogue.h"
#include "RtuFrame.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>
#include <limits>

namespace RegisterMap {

namespace {

using A = Action;
using B = Blank;
using D = Decoding;
constexpr std::uint8_t R = tkv::rtu::function::ReadHoldingRegisters;
constexpr std::uint8_t W = tkv::rtu::function::WriteSingleRegister;

// The number of a field as a whole number within [low, high], or the message for fieldName.
Converted<std::int64_t> wholeNumber(const QString &text, const QString &fieldName, std::int64_t low,
                                    std::int64_t high)
{
    // Rounding comes before the range check: with a high limit of 32767, 32767.4 passes as 32767,
    // while 32767.5 rounds to 32768 and is refused. The check is made on doubles because
    // converting an out-of-range double to an integer is undefined.
    Converted<std::int64_t> result;
    const std::optional<double> number = parseNumber(text);
    if (number) {
        const double rounded = roundHalfEven(*number);
        if (rounded >= double(low) && rounded <= double(high))
            result.value = std::int64_t(rounded);
    }
    // Reached both for unreadable text and for a number out of range, so one message serves the
    // two. Twelve significant digits keep the 32-bit limits written out in full rather than with
    // an exponent.
    if (!result.value) {
        result.error = QCoreApplication::translate("RegisterMap", "%1必须是%2到%3之间的数字")
                           .arg(fieldName, QString::number(double(low), 'g', 12),
                                QString::number(double(high), 'g', 12));
    }
    return result;
}

ValueBytes sixteenBits(std::int64_t value)
{
    // Two's complement of the 16-bit value, high byte first.
    const auto word = static_cast<std::uint16_t>(value & 0xFFFF);
    return {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word & 0xFF)};
}

} // namespace

const std::vector<Command> &commands()
{
    namespace reg = tkv::catalogue::reg;
    // Built on the first call and never changed, so the row pointers handed out by the lookups
    // stay valid. Each read row needs a kind of its own, since a reply is matched to its row by
    // kind alone; the write rows share LogOnly.
    static const std::vector<Command> table = {
        {"Command8", reg::Temperature, R, Kind::Temperature, "CH1", B::Text, A::Read,
         D::Temperature, 0},
        {"Command20", reg::Station, R, Kind::StationAddress, "fhGPRSaddr", B::Text, A::Read,
         D::Unsigned, 0},
        {"Command21", reg::Station, W, Kind::LogOnly, "fhGPRSaddr", B::Nothing,
         A::WriteStationAddress, D::None, 0},
        {"Command12", reg::UpdateTime, R, Kind::UpdateTime, "zhsj", B::Text, A::Read, D::LowByte,
         0},
        {"Command16", reg::UpdateTime, W, Kind::LogOnly, "zhsj", B::Nothing, A::WriteWholeNumber,
         D::None, 0},
        // The baud-rate read keeps bt's selection until the reply changes it.
        {"Command7", reg::Baud, R, Kind::BaudRate, "bt", B::Nothing, A::Read, D::ListEntry, 0},
        {"Command6", reg::Baud, W, Kind::LogOnly, "bt", B::Nothing, A::WriteListIndex, D::None, 0},
        {"Command2", reg::Offset, R, Kind::Offset, "just1", B::Text, A::Read, D::Tenths, 0},
        {"Command3", reg::Offset, W, Kind::LogOnly, "just1", B::Nothing, A::WriteOffset, D::None,
         0},
        {"Command15", reg::Led, R, Kind::Led, "LEDEN", B::ButtonFace, A::Read, D::Colour, 0},
        {"Command13", reg::Led, W, Kind::LogOnly, "LEDEN", B::Nothing, A::WriteFixed, D::None, 1},
        {"Command14", reg::Led, W, Kind::LogOnly, "LEDEN", B::Nothing, A::WriteFixed, D::None, 0},
        {"Command11", reg::LedMode, R, Kind::LedFlashMode, "LEDMS", B::NoSelection, A::Read,
         D::ListEntry, 0},
        {"Command10", reg::LedMode, W, Kind::LogOnly, "LEDMS", B::Nothing, A::WriteListIndex,
         D::None, 0},
        {"Command30", reg::AutoSend, R, Kind::AutoSend, "autosenden", B::ButtonFace, A::Read,
         D::Colour, 0},
        {"Command32", reg::AutoSend, W, Kind::LogOnly, "autosenden", B::Nothing, A::WriteFixed,
         D::None, 1},
        {"Command31", reg::AutoSend, W, Kind::LogOnly, "autosenden", B::Nothing, A::WriteFixed,
         D::None, 0},
        {"Command26", reg::SendInterval, R, Kind::AutoSendInterval, "SNEDTIME", B::Text, A::Read,
         D::LowByte, 0},
        {"Command27", reg::SendInterval, W, Kind::LogOnly, "SNEDTIME", B::Nothing,
         A::WriteWholeNumber, D::None, 0},
        {"Command28", reg::Protocol, R, Kind::AutoSendProtocol, "protocol", B::NoSelection, A::Read,
         D::ListEntry, 0},
        {"Command25", reg::Protocol, W, Kind::LogOnly, "protocol", B::Nothing, A::WriteListIndex,
         D::None, 0},
        {"Command29", reg::Id, R, Kind::RandomId, "random_ID", B::Text, A::Read, D::Unsigned, 0},
        {"Command65", reg::StopBits, R, Kind::StopBits, "usart_stop", B::NoSelection, A::Read,
         D::ListEntry, 0},
        {"Command64", reg::StopBits, W, Kind::LogOnly, "usart_stop", B::Nothing, A::WriteListIndex,
         D::None, 0},
        {"Command55", reg::Parity, R, Kind::Parity, "usart_PS", B::NoSelection, A::Read,
         D::ListEntry, 0},
        {"Command60", reg::Parity, W, Kind::LogOnly, "usart_PS", B::Nothing, A::WriteListIndex,
         D::None, 0},
        {"Command38", reg::Restart, W, Kind::LogOnly, "", B::Nothing, A::Restart, D::None,
         tkv::catalogue::RestartGuardWord},
    };
    return table;
}

const Command *findCommand(const QString &button)
{
    // Names are compared exactly, including case, and the first match wins, so a button name must
    // appear in one row only.
    for (const Command &command : commands()) {
        if (button == QLatin1String(command.button))
            return &command;
    }
    return nullptr;
}

const Command *readForKind(std::int32_t reqKind)
{
    // The action is tested as well as the kind: write rows carry LogOnly, and without the test
    // kind 0 would find the first of them.
    for (const Command &command : commands()) {
        if (command.action == Action::Read && command.reqKind == reqKind)
            return &command;
    }
    return nullptr;
}

QString hexByte(std::int64_t value)
{
    return QString::fromStdString(GetHEXString({static_cast<std::uint8_t>(value & 0xFF)}));
}

std::optional<double> parseNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The user's own notation first, then the point that every keyboard has.
    for (QLocale locale : {QLocale(), QLocale::c()}) {
        // Without this a locale that groups digits with commas could read "1,234" as 1234. The
        // setting replaces the options of the loop's own copy, not those of the default locale.
        locale.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        const double value = locale.toDouble(trimmed, &ok);
        // The conversion can succeed for words such as "inf" and "nan", which no rounding or range
        // check should have to deal with.
        if (ok && std::isfinite(value))
            return value;
    }
    return std::nullopt;
}

Converted<QString> stationAddressText(const QString &slaveaddr)
{
    // The limits only bound what may be typed; hexByte then drops everything above the low 8 bits,
    // so 256 ends up as "00", the same as 0.
    const Converted<std::int64_t> n = wholeNumber(
        slaveaddr, QCoreApplication::translate("RegisterMap", "站地址"),
        std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    Converted<QString> result;
    if (n.value)
        result.value = hexByte(*n.value);
    else
        result.error
            = n.error + QCoreApplication::translate("RegisterMap", "（取低8位，广播地址为0）");
    return result;
}

Converted<ValueBytes> encodeWholeNumber(const QString &text, const QString &fieldName)
{
    const Converted<std::int64_t> v = wholeNumber(text, fieldName, -32768, 32767);
    Converted<ValueBytes> result;
    if (v.value)
        result.value = sixteenBits(*v.value);
    result.error = v.error;
    return result;
}

Converted<ValueBytes> encodeOffset(const QString &text)
{
    Converted<ValueBytes> result;
    const std::optional<double> number = parseNumber(text);
    if (number) {
        // Tenths of a degree: 1.25 gives 12.5, which goes to the even 12.
        const double tenths = roundHalfEven(*number * 10.0);
        if (tenths >= -32768.0 && tenths <= 32767.0)
            result.value = sixteenBits(std::int64_t(tenths));
    }
    if (!result.value)
        result.error = QCoreApplication::translate(
            "RegisterMap", "偏移值必须是-3276.8到3276.7之间的数字（模块接受-12.8到12.7）");
    return result;
}

Converted<ValueBytes> encodeStationAddress(const QString &text)
{
    const Converted<std::int64_t> n = wholeNumber(
        text, QCoreApplication::translate("RegisterMap", "站地址设置值"),
        std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    Converted<ValueBytes> result;
    result.error = n.error;
    if (n.value) {
        // C++ division truncates toward zero and the remainder takes n's sign; each part goes
        // out as its low 8 bits, so 0 ... 65535 is sent as a big-endian word.
        const std::int64_t high = *n.value / 256;
        // For negative numbers the two parts do not form a two's complement word: -1 gives 0 and
        // -1, sent as 00 FF, where encodeWholeNumber would send FF FF.
        const std::int64_t low = *n.value % 256;
        result.value = ValueBytes {static_cast<std::uint8_t>(high & 0xFF),
                                   static_cast<std::uint8_t>(low & 0xFF)};
    }
    return result;
}

ValueBytes encodeListIndex(int index)
{
    // The index must be that of a selected entry; -1 would go out as 00 FF like a real index 255.
    return {0, static_cast<std::uint8_t>(index & 0xFF)};
}

QString commandText(const QString &station, const Command &command, ValueBytes value)
{
    // A read ignores the value passed in and asks for one register.
    if (command.action == Action::Read)
        value = {0, 1};
    const auto word = static_cast<std::uint16_t>(value.high << 8 | value.low);
    // Station 0 is a placeholder. The frame is built whole, then its first byte and two CRC bytes
    // are cut off, leaving function, register and word; a CRC computed over the placeholder would
    // not fit the real station.
    const ByteArray request = command.function == tkv::rtu::function::ReadHoldingRegisters
        ? tkv::rtu::readHoldingRequest(0, command.reg, word)
        : tkv::rtu::writeSingleRequest(0, command.reg, word);
    // The station is the window's own text; the CRC is the request cycle's.
    const ByteArray tail(request.begin() + 1, request.end() - 2);
    return station + u' ' + QString::fromStdString(GetHEXString(tail));
}

void byte_to_Integer(float &Nums, std::uint8_t a, std::uint8_t B)
{
    // FF FB is 65531 here, above 32767, and so becomes -5; 00 FA stays 250.
    std::int32_t t = std::int32_t(a) * 256 + std::int32_t(B);
    if (t > 32767)
        t -= 65536;
    // A float holds every 16-bit whole number exactly, which lets decodeReply compare the result
    // with the fault value by equality.
    Nums = float(t);
}

QString tenthsText(float value)
{
    // Single precision makes 253 / 10 slightly less than 25.3; printing seven digits rounds that
    // away and gives "25.3".
    const float quotient = value / 10.0f;
    // Seven significant digits never need an exponent for a 16-bit value over ten; the C
    // locale's form is then given the user's decimal separator (no group separators, ASCII
    // minus and digits).
    QString text = QString::number(double(quotient), 'g', 7);
    return text.replace(u'.', QLocale().decimalPoint());
}

std::optional<Decoded> decodeReply(std::int32_t reqKind, const ByteArray &reply)
{
    // After a write the kind is LogOnly, which has no read row, so the module's answer to it
    // changes no field.
    const Command *read = readForKind(reqKind);
    // Every decoding reads byte 4; a shorter reply changes nothing. An exception reply holds no
    // value: its bytes 3 and 4 are its CRC.
    if (!read || reply.size() < 5 || tkv::rtu::isExceptionReply(reply))
        return std::nullopt;
    const std::uint8_t b3 = reply[3];
    const std::uint8_t b4 = reply[4];
    Decoded decoded;
    decoded.field = QString::fromLatin1(read->field);
    float signedValue = 0;
    switch (read->decoding) {
    case Decoding::None:
        return std::nullopt;
    case Decoding::Temperature:
        byte_to_Integer(signedValue, b3, b4);
        // The raw number is compared before it is divided by ten; the fault word F8 00 would
        // otherwise show as -204.8.
        decoded.text = signedValue == float(tkv::catalogue::SensorFault)
            ? QCoreApplication::translate("RegisterMap", "错误")
            : tenthsText(signedValue);
        break;
    case Decoding::Tenths:
        byte_to_Integer(signedValue, b3, b4);
        decoded.text = tenthsText(signedValue);
        break;
    case Decoding::Unsigned:
        decoded.text = QString::number(int(b3) * 256 + int(b4));
        break;
    case Decoding::LowByte:
        // The high byte is dropped: a register holding 01 2C shows 44, not 300.
        decoded.text = QString::number(int(b4));
        break;
    case Decoding::ListEntry:
        decoded.target = Decoded::Target::ListIndex;
        // Passed on without a range check, because the number of entries is not known here.
        decoded.listIndex = b4;
        break;
    case Decoding::Colour:
        decoded.target = Decoded::Target::FillColour;
        // 0 gives 0 and 1 gives 255; other bytes are not reduced to on or off, so 2 gives 510.
        decoded.colour = tkv::ColorValue(b4) * 255u;
        break;
    }
    return decoded;
}

} // namespace RegisterMap
