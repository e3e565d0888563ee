/*
 * Works out how long characters, silences and whole exchanges take on a serial line, and
 * translates parity and stop bits between enum, register value and catalogue name. Timing builds
 * up in steps: bits per character give the character time, which gives the silence, and both give
 * the wait for a reply. Names are found through the register value, and the reverse lookups try
 * enum values against the same forward functions, so each mapping is written once.
 */
#include "LineSettings.h"

#include "RtuFrame.h"

#include <cmath>

namespace tkv::rtu {

namespace {

const catalogue::Register &row(std::uint16_t address)
{
    // The lookup's result is dereferenced unchecked, so address must be one the catalogue lists;
    // the callers here pass only reg::Parity and reg::StopBits.
    return *catalogue::tkv40().byAddress(address);
}

// The entry's name for a register value, which the catalogue's rows hold.
const char *entryName(std::uint16_t address, std::uint16_t value)
{
    const catalogue::ListEntry *entry = row(address).entryForValue(value);
    // An empty text instead of null lets callers compare the name or append it to a string
    // directly.
    return entry ? entry->name : "";
}

} // namespace

double LineSettings::bitsPerCharacter() const
{
    // 8N1 gives 1 + 8 + 0 + 1 = 10 bits, 7E2 gives 1 + 7 + 1 + 2 = 11.
    const double stop = stopBits == StopBits::One ? 1.0 : stopBits == StopBits::Two ? 2.0 : 1.5;
    return 1.0 + dataBits + (parity == Parity::None ? 0.0 : 1.0) + stop;
}

double LineSettings::frameSilenceMicros() const
{
    // At 9600 baud 8N1 a character takes about 1042 µs and the silence 3646 µs; 19200 itself is
    // still computed, 38400 gets the fixed value.
    return baud > FixedSilenceAboveRate ? FixedSilenceMicros : 3.5 * characterMicros();
}

int LineSettings::exchangeMs(std::size_t requestBytes, std::size_t replyBytes, int marginMs) const
{
    // Reading one register at 9600 8N1: 8 + 7 characters take 15625 µs, the silence 3646 µs, so
    // 19.27 ms rounds up to 20 before the margin is added.
    const double micros
        = double(requestBytes + replyBytes) * characterMicros() + frameSilenceMicros();
    return int(std::ceil(micros / 1000.0)) + marginMs;
}

int replyWaitMs(const ByteArray &request, const LineSettings &line, int marginMs)
{
    const std::size_t reply = expectedReplyBytes(request).value_or(ExceptionReplyBytes);
    return line.exchangeMs(request.size(), reply, marginMs);
}

int defaultTimeoutMs(const ByteArray &request, const LineSettings &line)
{
    return replyWaitMs(request, line, TimeoutMarginMs);
}

std::uint16_t parityRegister(Parity parity)
{
    return parity == Parity::Odd ? 1 : parity == Parity::Even ? 2 : 0;
}

std::uint16_t stopBitsRegister(StopBits stopBits)
{
    return stopBits == StopBits::One ? 0 : stopBits == StopBits::OneAndHalf ? 1 : 2;
}

const char *parityName(Parity parity)
{
    // Mark and space share register value 0 with none, so without this test they would be given
    // none's name.
    if (parity == Parity::Mark || parity == Parity::Space)
        return "";
    return entryName(catalogue::reg::Parity, parityRegister(parity));
}

const char *stopBitsName(StopBits stopBits)
{
    return entryName(catalogue::reg::StopBits, stopBitsRegister(stopBits));
}

std::optional<Parity> parityNamed(std::string_view name)
{
    // Mark and space are not tried: their name is empty, so an empty text would match them.
    for (const Parity p : {Parity::None, Parity::Odd, Parity::Even}) {
        if (name == parityName(p))
            return p;
    }
    return std::nullopt;
}

std::optional<StopBits> stopBitsNamed(std::string_view name)
{
    for (const StopBits s : {StopBits::One, StopBits::OneAndHalf, StopBits::Two}) {
        if (name == stopBitsName(s))
            return s;
    }
    return std::nullopt;
}

std::optional<LineSettings> lineOfRegisters(std::int32_t baudIndex, std::int32_t stopBits,
                                            std::int32_t parity)
{
    const auto &rates = catalogue::moduleRates();
    if (baudIndex < 0 || std::size_t(baudIndex) >= rates.size())
        return std::nullopt;
    // No register holds the data bits, so they keep the default of 8.
    LineSettings line;
    line.baud = rates[std::size_t(baudIndex)];
    bool stopKnown = false;
    for (const StopBits s : {StopBits::One, StopBits::OneAndHalf, StopBits::Two}) {
        // The register value is widened rather than the argument narrowed, so 65536 matches
        // nothing instead of passing for 0.
        if (std::int32_t(stopBitsRegister(s)) == stopBits) {
            line.stopBits = s;
            stopKnown = true;
        }
    }
    bool parityKnown = false;
    for (const Parity p : {Parity::None, Parity::Odd, Parity::Even}) {
        if (std::int32_t(parityRegister(p)) == parity) {
            line.parity = p;
            parityKnown = true;
        }
    }
    if (!stopKnown || !parityKnown)
        return std::nullopt;
    return line;
}

std::string formatName(const LineSettings &line)
{
    // Indexed by the enum's value, so the letters must keep the order in which Parity declares its
    // members.
    static const char letters[] = {'N', 'O', 'E', 'M', 'S'};
    return std::to_string(line.dataBits) + letters[int(line.parity)] + stopBitsName(line.stopBits);
}

} // namespace tkv::rtu
