#include "ModuleModel.h"

#include <cstdio>

namespace tkv::sim {

using namespace Tkv40;

namespace {

constexpr std::uint8_t ReadHolding = 0x03;
constexpr std::uint8_t WriteSingle = 0x06;
constexpr std::uint8_t BroadcastAddress = 0;
// The last register the module has; reads may not reach past it.
constexpr std::uint16_t LastRegister = RegRestart;
constexpr std::uint16_t MaxReadQuantity = 125;

std::uint16_t word(const ByteArray &frame, std::size_t at)
{
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

void appendWord(ByteArray &frame, std::uint16_t value)
{
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

} // namespace

bool ModuleSettings::operator==(const ModuleSettings &o) const
{
    return address == o.address && updateTime == o.updateTime && baudIndex == o.baudIndex
        && offset == o.offset && led == o.led && ledFlashMode == o.ledFlashMode
        && autoSend == o.autoSend && autoSendInterval == o.autoSendInterval
        && protocol == o.protocol && stopBits == o.stopBits && parity == o.parity;
}

bool isValidSetting(std::uint16_t reg, std::uint16_t value)
{
    const auto signedValue = static_cast<std::int16_t>(value);
    switch (reg) {
    case RegStationAddress:
        // 0 is the broadcast address and 248 to 255 are reserved in Modbus.
        return value >= 1 && value <= 247;
    case RegUpdateTime:
    case RegAutoSendInterval:
        return value >= 1;
    case RegBaudIndex:
        return value < ModuleBaudRateCount;
    case RegOffset:
        return signedValue >= -128 && signedValue <= 127;
    case RegLed:
    case RegAutoSend:
    case RegAutoSendProtocol:
        return value <= 1;
    case RegLedFlashMode:
    case RegStopBits:
    case RegParity:
        return value <= 2;
    default:
        return false;
    }
}

double LineSettings::bitsPerCharacter() const
{
    const double stop = stopBits == 0 ? 1.0 : stopBits == 1 ? 1.5 : 2.0;
    return 1.0 + 8.0 + (parity != 0 ? 1.0 : 0.0) + stop;
}

std::int64_t LineSettings::frameGapMicros() const
{
    if (baud() > 19200)
        return 1750;
    return static_cast<std::int64_t>(3.5 * characterMicros() + 0.5);
}

bool lineMatches(const LineSettings &line, const ObservedLine &observed)
{
    if (observed.baud != line.baud())
        return false;
    if (observed.twoStopBits != (line.stopBits != 0))
        return false;
    return !observed.parity || *observed.parity == line.parity;
}

ModuleModel::ModuleModel(const ModuleSettings &stored, std::uint32_t seed)
    : m_stored(stored)
    , m_rng(seed)
{
    m_randomId = static_cast<std::uint16_t>(m_rng() & 0xFFFF);
    restart();
}

void ModuleModel::restart()
{
    m_line.address = m_stored.address;
    m_line.baudIndex = m_stored.baudIndex;
    m_line.stopBits = m_stored.stopBits;
    m_line.parity = m_stored.parity;
}

void ModuleModel::wander(std::int16_t centre)
{
    // A step of -1, 0 or +1 tenth, pulled back towards the centre at the edges of +-5 tenths.
    int step = static_cast<int>(m_rng() % 3) - 1;
    const int next = m_temperature + step;
    if (next > centre + 5 || next < centre - 5)
        step = -step;
    m_temperature = static_cast<std::int16_t>(m_temperature + step);
}

std::int16_t ModuleModel::temperatureRegister() const
{
    if (m_sensorFault)
        return SensorFault;
    return static_cast<std::int16_t>(m_temperature + m_stored.offset);
}

std::optional<std::uint16_t> ModuleModel::readRegister(std::uint16_t reg) const
{
    switch (reg) {
    case RegTemperature:
        return static_cast<std::uint16_t>(temperatureRegister());
    case RegStationAddress:
        return m_stored.address;
    case RegUpdateTime:
        return m_stored.updateTime;
    case RegBaudIndex:
        return m_stored.baudIndex;
    case RegOffset:
        return static_cast<std::uint16_t>(m_stored.offset);
    case RegLed:
        return m_stored.led;
    case RegLedFlashMode:
        return m_stored.ledFlashMode;
    case RegAutoSend:
        return m_stored.autoSend;
    case RegAutoSendInterval:
        return m_stored.autoSendInterval;
    case RegAutoSendProtocol:
        return m_stored.protocol;
    case RegRandomId:
        return m_randomId;
    case RegStopBits:
        return m_stored.stopBits;
    case RegParity:
        return m_stored.parity;
    case RegRestart:
        // A command register: nothing is kept in it.
        return 0;
    default:
        return std::nullopt;
    }
}

ByteArray ModuleModel::exception(std::uint8_t address, std::uint8_t function,
                                 std::uint8_t code) const
{
    ByteArray reply {address, static_cast<std::uint8_t>(function | 0x80), code};
    AppendCRC(reply);
    return reply;
}

ModuleModel::Outcome ModuleModel::handleFrame(const ByteArray &frame, const ObservedLine &observed)
{
    Outcome outcome;
    if (!lineMatches(m_line, observed)) {
        outcome.ignored = Ignored::WrongLine;
        return outcome;
    }
    if (frame.size() < 4 || frame.size() > MaxFrameBytes) {
        outcome.ignored = Ignored::BadLength;
        return outcome;
    }
    if (!CheckCRC(frame, static_cast<std::int16_t>(frame.size()))) {
        outcome.ignored = Ignored::BadCrc;
        return outcome;
    }
    const std::uint8_t address = frame[0];
    if (address != BroadcastAddress && address != m_line.address) {
        outcome.ignored = Ignored::OtherStation;
        return outcome;
    }
    const std::uint8_t function = frame[1];
    if (function != ReadHolding && function != WriteSingle) {
        outcome.reply = exception(address, function, IllegalFunction);
        return outcome;
    }
    // Both functions have the same request layout: address, function, two words, CRC.
    if (frame.size() != 8) {
        outcome.ignored = Ignored::BadLength;
        return outcome;
    }
    return function == ReadHolding ? readHolding(frame) : writeSingle(frame);
}

ModuleModel::Outcome ModuleModel::readHolding(const ByteArray &frame)
{
    Outcome outcome;
    const std::uint8_t address = frame[0];
    const std::uint16_t first = word(frame, 2);
    const std::uint16_t quantity = word(frame, 4);
    if (quantity < 1 || quantity > MaxReadQuantity) {
        outcome.reply = exception(address, ReadHolding, IllegalDataValue);
        return outcome;
    }
    // The range must start at a register the module has and stay within its register block;
    // gaps inside it read 0, so a block read across them works.
    const std::uint32_t last = std::uint32_t(first) + quantity - 1;
    if (last > LastRegister || !readRegister(first)) {
        outcome.reply = exception(address, ReadHolding, IllegalDataAddress);
        return outcome;
    }
    ByteArray reply {address, ReadHolding, static_cast<std::uint8_t>(2 * quantity)};
    for (std::uint32_t reg = first; reg <= last; ++reg)
        appendWord(reply, readRegister(static_cast<std::uint16_t>(reg)).value_or(0));
    AppendCRC(reply);
    outcome.reply = std::move(reply);
    return outcome;
}

ModuleModel::Outcome ModuleModel::writeSingle(const ByteArray &frame)
{
    Outcome outcome;
    const std::uint8_t address = frame[0];
    const std::uint16_t reg = word(frame, 2);
    const std::uint16_t value = word(frame, 4);

    if (reg == RegRestart) {
        if (value != RestartGuardWord) {
            outcome.reply = exception(address, WriteSingle, IllegalDataValue);
            return outcome;
        }
        outcome.restart = true;
        outcome.reply = frame;
        return outcome;
    }
    // The temperature and the ID are measured or made by the module: there is nothing to write
    // at their addresses, as at those of registers the module lacks.
    if (reg == RegTemperature || reg == RegRandomId || !readRegister(reg)) {
        outcome.reply = exception(address, WriteSingle, IllegalDataAddress);
        return outcome;
    }
    if (!isValidSetting(reg, value)) {
        outcome.reply = exception(address, WriteSingle, IllegalDataValue);
        return outcome;
    }

    const ModuleSettings before = m_stored;
    switch (reg) {
    case RegStationAddress:
        m_stored.address = value;
        break;
    case RegUpdateTime:
        m_stored.updateTime = value;
        break;
    case RegBaudIndex:
        m_stored.baudIndex = value;
        break;
    case RegOffset:
        m_stored.offset = static_cast<std::int16_t>(value);
        break;
    case RegLed:
        m_stored.led = value;
        break;
    case RegLedFlashMode:
        m_stored.ledFlashMode = value;
        break;
    case RegAutoSend:
        m_stored.autoSend = value;
        break;
    case RegAutoSendInterval:
        m_stored.autoSendInterval = value;
        break;
    case RegAutoSendProtocol:
        m_stored.protocol = value;
        break;
    case RegStopBits:
        m_stored.stopBits = value;
        break;
    case RegParity:
        m_stored.parity = value;
        break;
    default:
        break;
    }
    outcome.settingsChanged = m_stored != before;
    outcome.reply = frame;
    return outcome;
}

ByteArray ModuleModel::autoSendFrame() const
{
    const std::int16_t value = temperatureRegister();
    if (m_stored.protocol == 0) {
        ByteArray frame {static_cast<std::uint8_t>(m_line.address), ReadHolding, 2};
        appendWord(frame, static_cast<std::uint16_t>(value));
        AppendCRC(frame);
        return frame;
    }
    // Protocol 2: one ASCII line, the temperature with sign and one decimal.
    char text[24];
    if (value == SensorFault) {
        std::snprintf(text, sizeof text, "T=ERR\r\n");
    } else {
        const int magnitude = value < 0 ? -value : value;
        std::snprintf(text, sizeof text, "T=%c%d.%d\r\n", value < 0 ? '-' : '+', magnitude / 10,
                      magnitude % 10);
    }
    const std::string line(text);
    return ByteArray(line.begin(), line.end());
}

const char *ModuleModel::describe(Ignored reason)
{
    switch (reason) {
    case Ignored::None:
        return "answered";
    case Ignored::BadLength:
        return "ignored: bad length";
    case Ignored::BadCrc:
        return "ignored: bad CRC";
    case Ignored::OtherStation:
        return "ignored: other station";
    case Ignored::WrongLine:
        return "ignored: PC side on other line settings";
    }
    return "";
}

} // namespace tkv::sim
