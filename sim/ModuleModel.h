#pragma once

// The virtual TKV40's Modbus RTU slave logic, free of time, devices and Qt: a complete request
// frame and the line settings it arrived with go in, the reply bytes (or nothing) come out, and
// the module's registers change as a real module's would.

#include "Catalogue.h"
#include "Codec.h"
#include "LineSettings.h"
#include "RtuFrame.h"

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace tkv::sim {

// Frames longer than this are not Modbus RTU and are dropped whole.
constexpr std::size_t MaxFrameBytes = rtu::MaxFrameBytes;

// The module's memory: every register of its catalogue that is a setting (writable, not a
// command), at its factory value until written. Station address, baud, stop bits and parity are
// what the module will use after its next restart; the line it uses now is RunningLine. The
// ranges are the catalogue's.
struct ModuleSettings
{
    // The TKV40's memory as it leaves the factory.
    ModuleSettings();
    // The memory of a module with catalogue's registers, each at its factory value.
    explicit ModuleSettings(const catalogue::Catalogue &catalogue);

    // The settings the virtual module's own behaviour uses by name; word() and setWord() reach
    // them by register address like every other setting.
    std::uint16_t address = 0; // station address
    std::uint16_t updateTime = 0; // seconds
    std::uint16_t baudIndex = 0; // index into catalogue::moduleRates()
    std::int16_t offset = 0; // tenths of a degree
    std::uint16_t led = 0;
    std::uint16_t ledFlashMode = 0;
    std::uint16_t autoSend = 0;
    std::uint16_t autoSendInterval = 0; // seconds
    std::uint16_t protocol = 0; // 0 protocol 1, 1 protocol 2
    std::uint16_t stopBits = 0; // 0 "1.0", 1 "1.5", 2 "2.0"
    std::uint16_t parity = 0; // 0 none, 1 odd, 2 even
    // The settings of registers without a name above (rows a catalogue adds), by address.
    std::map<std::uint16_t, std::uint16_t> others;

    // The register's word (16-bit two's complement for the signed offset); nothing for an
    // address the memory does not hold.
    std::optional<std::uint16_t> word(std::uint16_t reg) const;
    // Stores word at reg; false, changing nothing, when the memory does not hold reg.
    bool setWord(std::uint16_t reg, std::uint16_t word);
    // Makes the memory hold reg, at word, unless it holds it already.
    void hold(std::uint16_t reg, std::uint16_t word);

    bool operator==(const ModuleSettings &other) const;
    bool operator!=(const ModuleSettings &other) const { return !(*this == other); }
};

// True when catalogue's register reg is a setting that accepts value; false for a value out of
// its range and for a register that cannot be written or is a command.
bool isValidSetting(std::uint16_t reg, std::uint16_t value,
                    const catalogue::Catalogue &catalogue = catalogue::tkv40());

// The line the module is running on now, as its registers hold it; by default a new module's:
// station 1, 9600 baud, 8N1.
struct RunningLine
{
    std::uint16_t address = 1;
    std::uint16_t baudIndex
        = static_cast<std::uint16_t>(*catalogue::rateIndex(catalogue::FallbackRate));
    std::uint16_t stopBits = 0;
    std::uint16_t parity = 0;

    int baud() const { return catalogue::moduleRates()[baudIndex]; }
    // The line with its timing; a register value the module does not know counts as the
    // factory's (the memory never holds one: writes are checked against the catalogue).
    rtu::LineSettings settings() const;
    // The silence that ends a frame, in whole microseconds of the engine's clock.
    std::int64_t frameGapMicros() const;
};

// What the PC's end of the line is set to, as far as the transport can tell. A pseudo-terminal
// keeps the speed and the stop bits but no parity bit; parity is unknown where the transport
// cannot tell.
struct ObservedLine
{
    int baud = catalogue::FallbackRate;
    bool twoStopBits = false;
    std::optional<std::uint16_t> parity;
};

// True when a character sent by the PC on observed would reach a module on line intact. The
// module's 1.5 stop bits pass for two: a receiver samples only the first stop bit, and the PC's
// two stop bits are the nearest it can send.
bool lineMatches(const RunningLine &line, const ObservedLine &observed);

class ModuleModel
{
public:
    enum class Ignored {
        None, // answered
        BadLength, // shorter than 4 bytes, longer than MaxFrameBytes, or a 03/06 not 8 long
        BadCrc,
        OtherStation,
        WrongLine, // PC side on other line settings: the module receives only garbage
    };

    struct Outcome
    {
        // The reply to send; empty when the request gets none.
        std::optional<ByteArray> reply;
        Ignored ignored = Ignored::None;
        // The request was a valid restart: answer, then fall silent and restart().
        bool restart = false;
        // A register of the module's memory changed (worth saving).
        bool settingsChanged = false;
        // A valid write of a setting was answered and, by the nokeep fault, not kept.
        bool notKept = false;
    };

    // stored: the memory at power-up (the line starts from it); settings of catalogue that it
    // lacks start at their factory values. seed drives the random ID and the temperature's
    // wander. catalogue is the module's register table and must outlive the model.
    ModuleModel(const ModuleSettings &stored, std::uint32_t seed,
                const catalogue::Catalogue &catalogue = catalogue::tkv40());

    // Handles one complete frame (the bytes between two silences) that arrived while the PC's
    // end was set to observed.
    Outcome handleFrame(const ByteArray &frame, const ObservedLine &observed);

    // Runs the module on what its memory holds, as after power-up.
    void restart();

    const ModuleSettings &stored() const { return m_stored; }
    const RunningLine &line() const { return m_line; }
    std::uint16_t randomId() const { return m_randomId; }

    // The measured temperature in tenths before the offset; steady unless wander() moves it.
    void setTemperature(std::int16_t tenths) { m_temperature = tenths; }
    std::int16_t temperature() const { return m_temperature; }
    void setSensorFault(bool fault) { m_sensorFault = fault; }
    // Moves the measured temperature by at most one tenth, staying within half a degree of
    // centre, as a real sensor's noise would.
    void wander(std::int16_t centre);
    // Draws the measured temperature afresh, uniformly in whole tenths within spread tenths of
    // centre: noise that never builds up, however often it is drawn.
    void scatter(std::int16_t centre, std::int16_t spread);

    // False: writes of settings are answered as usual and none is kept (the nokeep fault); the
    // restart still restarts, on the memory as it was.
    void setKeepsWrites(bool keeps) { m_keepsWrites = keeps; }

    // The value register 0x0000 serves: the temperature plus the offset, or the fault value.
    std::int16_t temperatureRegister() const;

    // The value of a register as a read serves it; empty for registers the module lacks or
    // cannot read.
    std::optional<std::uint16_t> readRegister(std::uint16_t reg) const;

    // The frame one automatic send puts on the line, in the protocol the memory selects.
    ByteArray autoSendFrame() const;

    static const char *describe(Ignored reason);

private:
    Outcome readHolding(const rtu::Request &request);
    Outcome writeSingle(const rtu::Request &request, const ByteArray &frame);

    const catalogue::Catalogue &m_catalogue;
    ModuleSettings m_stored;
    RunningLine m_line;
    std::mt19937 m_rng;
    std::uint16_t m_randomId = 0;
    std::int16_t m_temperature = 250;
    bool m_sensorFault = false;
    bool m_keepsWrites = true;
};

} // namespace tkv::sim
