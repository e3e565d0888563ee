#pragma once

// What the project knows about the TKV40 module: its holding registers, the values each accepts,
// the names scripts and files use for them, and the module's baud rates. Every program that
// speaks to the module (the window, the virtual module, the command line, the scan) takes this
// knowledge from here. Standard library only: no Qt, no locale.
//
// Adding a register is one row in Catalogue.cpp; a test may build a catalogue of its own with
// further rows and hand it to the code under test.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tkv::catalogue {

// One entry of a list register: the value the register holds, the English name by which
// scripts and files write it, and the window's own Chinese entry for it.
struct ListEntry
{
    std::uint16_t value;
    const char *name; // "off", "mode1", "9600", "1.5"
    const char *windowText; // the window's entry: "关闭", "模式1", "9600", "1.5"
};

struct Register
{
    std::uint16_t address;
    const char *key; // stable name for scripts: "temperature", "offset", "led_mode"
    const char
        *label; // the window's name of the parameter, in its frames and messages: "偏移值设置"
    const char *unit; // "°C", "s" or "" (lists and plain numbers)
    bool isSigned; // the register holds 16-bit two's complement
    int scale; // 1, or 10 for tenths: the shown value is the register's over scale
    // The raw register values the module accepts for a write (signed where isSigned), inclusive.
    std::int32_t min;
    std::int32_t max;
    bool readable;
    bool writable;
    // The key under which the virtual module keeps the register in its state file; null when it
    // is not kept (the temperature, the random ID, the restart command).
    const char *stateKey;
    // What a new module holds (the virtual module's power-up memory when no state file says
    // otherwise).
    std::int32_t factoryValue;
    // The entries of a list register, in value order; empty for numbers.
    std::vector<ListEntry> entries;
    // True for a register that is written as a command (the restart), not kept as a setting.
    bool isCommand = false;

    bool isList() const { return !entries.empty(); }
    // The raw value as the module means it: the 16-bit word read as signed where isSigned.
    std::int32_t fromWord(std::uint16_t word) const;
    // The 16-bit word for a raw value (two's complement where isSigned).
    static std::uint16_t toWord(std::int32_t raw) { return static_cast<std::uint16_t>(raw); }
    bool accepts(std::int32_t raw) const { return raw >= min && raw <= max; }
    // The entry for a raw value, or null.
    const ListEntry *entryForValue(std::int32_t raw) const;
    // The entry whose English name is name (exact), or null.
    const ListEntry *entryForName(std::string_view name) const;
};

// True for the registers that change how the module is reached: its station, rate, stop bits
// and parity. They take effect at the module's restart, after which it answers only there.
bool changesLine(const Register &r);

// The module's holding registers, in address order.
class Catalogue
{
public:
    // Throws std::invalid_argument when two rows share an address or a key.
    explicit Catalogue(std::vector<Register> rows);

    const std::vector<Register> &registers() const { return m_rows; }
    const Register *byKey(std::string_view key) const;
    const Register *byAddress(std::uint16_t address) const;
    // The highest register address the module has; reads may not reach past it.
    std::uint16_t lastAddress() const;
    // The rows the virtual module keeps in its state file, in table order.
    std::vector<const Register *> stateRows() const;

private:
    std::vector<Register> m_rows;
};

// The TKV40 as it ships.
const Catalogue &tkv40();

// The registers by address, for code that names one register directly.
namespace reg {
constexpr std::uint16_t Temperature = 0x0000; // signed tenths of a degree Celsius
constexpr std::uint16_t Station = 0x0001;
constexpr std::uint16_t UpdateTime = 0x0002; // seconds
constexpr std::uint16_t Baud = 0x0003; // index into moduleRates()
constexpr std::uint16_t Offset = 0x0004; // signed tenths of a degree
constexpr std::uint16_t Led = 0x0006;
constexpr std::uint16_t LedMode = 0x0007;
constexpr std::uint16_t AutoSend = 0x000E;
constexpr std::uint16_t SendInterval = 0x000F; // seconds
constexpr std::uint16_t Protocol = 0x0010;
constexpr std::uint16_t Id = 0x0021;
constexpr std::uint16_t StopBits = 0x0022;
constexpr std::uint16_t Parity = 0x0023;
constexpr std::uint16_t Restart = 0x0025;
} // namespace reg

// The value that makes the module restart when written to reg::Restart; any other value is
// refused, so a stray write cannot restart it.
constexpr std::uint16_t RestartGuardWord = 0x5AA5;

// The temperature register's value while the sensor is faulty.
constexpr std::int16_t SensorFault = -2048;

// The module's own baud rates, by the index that reg::Baud holds: 300 to 115200, with the
// uncommon 43000 and 56000 among them.
const std::vector<int> &moduleRates();
// The index of rate in moduleRates(), or nothing.
std::optional<std::size_t> rateIndex(int rate);
// The rates the window's scan tries, in its order: every module rate but 43000, which the
// window's rate list turns into 9600 anyway.
const std::vector<int> &scanTrialRates();
// The rate the window falls back to when 43000 is chosen, and the rate a new module runs at.
constexpr int FallbackRate = 9600;
// The rate the window's guard refuses in its lists.
constexpr int GuardedRate = 43000;
// "300 600 ... 115200": the rates for help texts.
std::string ratesText(const char *separator = " ");

} // namespace tkv::catalogue
