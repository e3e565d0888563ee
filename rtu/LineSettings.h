#pragma once

// A serial line as Modbus RTU times it: rate, data bits, parity and stop bits, and what follows
// from them: the bits of one character, its time on the wire, the silence that ends a frame and
// how long a reply may take. Every program that opens a line or waits for a reply (the command
// line, its scan, the virtual module, the network ports' COM Port Control) times it here.
//
// The parity and stop bits are also register values of the module (catalogue reg::Parity and
// reg::StopBits, whose list entries name them "none", "odd", "even" and "1", "1.5", "2"); the
// names and register values are read and written here alone.

#include "Catalogue.h"
#include "Codec.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tkv::rtu {

// Mark and space parity exist only for ports that carry them (COM Port Control has them); the
// module knows none, odd and even.
enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

// Added to a request's and its reply's time on the wire for the default reply time-out: the
// module's turnaround (5 ms as it ships, up to tens of ms when changed), USB adapters' latency
// timers (16 ms each way on common chips) and the scheduling of a loaded PC.
constexpr int TimeoutMarginMs = 100;

// Above this rate Modbus fixes the silence that ends a frame at FixedSilenceMicros, since 3.5
// characters would be too short for a PC's timers to keep frames apart.
constexpr int FixedSilenceAboveRate = 19200;
constexpr double FixedSilenceMicros = 1750.0;

struct LineSettings
{
    // A new module's line (the catalogue's rate and the factory entries of its parity and stop
    // bits registers): what every program uses until told otherwise.
    int baud = catalogue::FallbackRate;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    int dataBits = 8;

    // Bits on the wire per character: start, data, parity if any, stop (1, 1.5 or 2).
    double bitsPerCharacter() const;
    // Microseconds one character takes at baud.
    double characterMicros() const { return bitsPerCharacter() * 1e6 / baud; }
    // The silence that ends a frame: 3.5 characters, FixedSilenceMicros above
    // FixedSilenceAboveRate.
    double frameSilenceMicros() const;
    // The milliseconds, rounded up, that request and a reply of replyBytes take on the wire
    // with the silence between them, plus marginMs.
    int exchangeMs(std::size_t requestBytes, std::size_t replyBytes, int marginMs) const;

    bool operator==(const LineSettings &o) const
    {
        return baud == o.baud && parity == o.parity && stopBits == o.stopBits
            && dataBits == o.dataBits;
    }
    bool operator!=(const LineSettings &o) const { return !(*this == o); }
};

// How long to wait for request's reply at line: the exchange on the wire with the reply's
// length (an exception reply's for a function of unknown reply length) plus marginMs.
int replyWaitMs(const ByteArray &request, const LineSettings &line, int marginMs);
// The default reply time-out: replyWaitMs with TimeoutMarginMs.
int defaultTimeoutMs(const ByteArray &request, const LineSettings &line);

// The catalogue's names: "none", "odd", "even" (nothing for mark and space, which have none);
// "1", "1.5", "2".
const char *parityName(Parity parity);
const char *stopBitsName(StopBits stopBits);
// The parity or stop bits of one of those names, exactly; nothing for any other text.
std::optional<Parity> parityNamed(std::string_view name);
std::optional<StopBits> stopBitsNamed(std::string_view name);

// The register values of the module's parity and stop bits (their list entries' values); the
// parity of mark and space is none's, which the module falls back to.
std::uint16_t parityRegister(Parity parity);
std::uint16_t stopBitsRegister(StopBits stopBits);
// The line a module runs at with these register values (the rate's index, the stop bits' and
// the parity's entries); nothing when one is not a value of the module.
std::optional<LineSettings> lineOfRegisters(std::int32_t baudIndex, std::int32_t stopBits,
                                            std::int32_t parity);

// "8N1", "7E2", "8O1.5".
std::string formatName(const LineSettings &line);

} // namespace tkv::rtu
