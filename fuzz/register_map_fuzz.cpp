// The window's register map, both ways: a value shown in a field reads back, when written, as
// the register value it came from (the offset's tenths, whole numbers), a typed text that is
// accepted gives the same bytes again once shown and typed back, and a reply is decoded only
// when it holds the bytes its decoding reads.

#include "FuzzSupport.h"
#include "RegisterMap.h"

using tkv::fuzz::Reader;

namespace {

std::uint16_t wordOf(const RegisterMap::ValueBytes &b)
{
    return static_cast<std::uint16_t>(b.high << 8 | b.low);
}

// A register value shown as the window shows it, then typed back into the field.
void checkShownValue(std::int16_t raw)
{
    float shown = 0;
    RegisterMap::byte_to_Integer(shown, static_cast<std::uint8_t>(std::uint16_t(raw) >> 8),
                                 static_cast<std::uint8_t>(raw & 0xFF));
    FUZZ_CHECK(shown == float(raw));
    const QString tenths = RegisterMap::tenthsText(shown);
    const RegisterMap::Converted<RegisterMap::ValueBytes> offset
        = RegisterMap::encodeOffset(tenths);
    FUZZ_CHECK(offset.value && wordOf(*offset.value) == std::uint16_t(raw));
    const RegisterMap::Converted<RegisterMap::ValueBytes> whole
        = RegisterMap::encodeWholeNumber(QString::number(raw), QStringLiteral("field"));
    FUZZ_CHECK(whole.value && wordOf(*whole.value) == std::uint16_t(raw));
}

// A typed text: when it is accepted, showing its bytes and typing them back gives them again.
void checkTypedText(const QString &text)
{
    const RegisterMap::Converted<RegisterMap::ValueBytes> offset = RegisterMap::encodeOffset(text);
    FUZZ_CHECK(offset.value.has_value() == offset.error.isEmpty());
    if (offset.value) {
        float shown = 0;
        RegisterMap::byte_to_Integer(shown, offset.value->high, offset.value->low);
        const auto again = RegisterMap::encodeOffset(RegisterMap::tenthsText(shown));
        FUZZ_CHECK(again.value && wordOf(*again.value) == wordOf(*offset.value));
    }
    const auto whole = RegisterMap::encodeWholeNumber(text, QStringLiteral("field"));
    FUZZ_CHECK(whole.value.has_value() == whole.error.isEmpty());
    if (whole.value) {
        const auto value = static_cast<std::int16_t>(wordOf(*whole.value));
        const auto again
            = RegisterMap::encodeWholeNumber(QString::number(value), QStringLiteral("f"));
        FUZZ_CHECK(again.value && wordOf(*again.value) == wordOf(*whole.value));
    }
    const auto station = RegisterMap::stationAddressText(text);
    if (station.value) {
        FUZZ_CHECK(station.value->size() == 2);
        bool ok = false;
        station.value->toInt(&ok, 16);
        FUZZ_CHECK(ok);
    }
}

void checkDecoding(std::int32_t kind, const ByteArray &reply)
{
    const std::optional<RegisterMap::Decoded> decoded = RegisterMap::decodeReply(kind, reply);
    if (!decoded)
        return;
    FUZZ_CHECK(reply.size() >= 5);
    FUZZ_CHECK(!decoded->field.isEmpty());
    if (decoded->target == RegisterMap::Decoded::Target::Text)
        FUZZ_CHECK(!decoded->text.isEmpty());
    if (decoded->target == RegisterMap::Decoded::Target::ListIndex)
        FUZZ_CHECK(decoded->listIndex == reply[4]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    checkShownValue(static_cast<std::int16_t>(in.word()));
    const std::int32_t kind = static_cast<std::int8_t>(in.byte());
    const ByteArray reply = in.bytes(in.byte() % 12);
    checkDecoding(kind, reply);
    const std::string text = in.rest();
    checkTypedText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return 0;
}
