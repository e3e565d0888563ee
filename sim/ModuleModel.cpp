/*
 * Keeps a virtual module's registers and answers Modbus RTU frames from them. ModuleSettings holds
 * some settings as named members and the rest in a map, and word() and setWord() hide that split
 * behind the register address. handleFrame() checks line, frame and station, then leaves the
 * answer to readHolding() or writeSingle(); the Outcome tells the caller what to send and whether
 * to call restart(). Station, baud, stop bits and parity act through m_line, which only restart()
 * refreshes from m_stored, so a write to them reads back at once but takes effect later.
 */
#include "ModuleModel.h"

#include <cstdio>

namespace tkv::sim {

namespace reg = catalogue::reg;
using catalogue::Register;
namespace exception = rtu::exception;

namespace {

// The one binding of the named settings to their registers: the unsigned member at address, or
// null for the signed offset (bound in word() and setWord()) and for registers without a name.
std::uint16_t ModuleSettings::*namedMember(std::uint16_t address)
{
    // A new named setting needs its case here and its comparison in operator==. Without the case
    // its word lands in others and the member never follows the register.
    switch (address) {
    case reg::Station:
        return &ModuleSettings::address;
    case reg::UpdateTime:
        return &ModuleSettings::updateTime;
    case reg::Baud:
        return &ModuleSettings::baudIndex;
    case reg::Led:
        return &ModuleSettings::led;
    case reg::LedMode:
        return &ModuleSettings::ledFlashMode;
    case reg::AutoSend:
        return &ModuleSettings::autoSend;
    case reg::SendInterval:
        return &ModuleSettings::autoSendInterval;
    case reg::Protocol:
        return &ModuleSettings::protocol;
    case reg::StopBits:
        return &ModuleSettings::stopBits;
    case reg::Parity:
        return &ModuleSettings::parity;
    default:
        return nullptr;
    }
}

// The constructor and hold() ask this before adding to others, so that no register is kept in two
// places.
bool isNamed(std::uint16_t address)
{
    return address == reg::Offset || namedMember(address);
}

// A register the memory keeps: a setting, not a measurement or a command.
bool isSetting(const Register &row)
{
    return row.writable && !row.isCommand;
}

} // namespace

ModuleSettings::ModuleSettings()
    : ModuleSettings(catalogue::tkv40())
{ }

// Registers without a name are put into others directly, because setWord() changes only entries
// that are already there.
ModuleSettings::ModuleSettings(const catalogue::Catalogue &catalogue)
{
    for (const Register &row : catalogue.registers()) {
        if (!isSetting(row))
            continue;
        const std::uint16_t factory = Register::toWord(row.factoryValue);
        if (isNamed(row.address))
            setWord(row.address, factory);
        else
            others.emplace(row.address, factory);
    }
}

// Empty for a register that is not kept. A negative offset comes out in two's complement: -5 reads
// as 0xFFFB.
std::optional<std::uint16_t> ModuleSettings::word(std::uint16_t at) const
{
    if (at == reg::Offset)
        return static_cast<std::uint16_t>(offset);
    if (const auto member = namedMember(at))
        return this->*member;
    const auto it = others.find(at);
    if (it == others.end())
        return std::nullopt;
    return it->second;
}

// Does no range check, so callers test the value first. False means that the register is not held
// here, and nothing is added for it.
bool ModuleSettings::setWord(std::uint16_t at, std::uint16_t word)
{
    if (at == reg::Offset) {
        offset = static_cast<std::int16_t>(word);
        return true;
    }
    if (const auto member = namedMember(at)) {
        this->*member = word;
        return true;
    }
    const auto it = others.find(at);
    if (it == others.end())
        return false;
    it->second = word;
    return true;
}

// emplace() leaves an existing entry alone, so a value already stored wins over the word given
// here.
void ModuleSettings::hold(std::uint16_t at, std::uint16_t word)
{
    if (!isNamed(at))
        others.emplace(at, word);
}

bool ModuleSettings::operator==(const ModuleSettings &o) const
{
    return address == o.address && updateTime == o.updateTime && baudIndex == o.baudIndex
        && offset == o.offset && led == o.led && ledFlashMode == o.ledFlashMode
        && autoSend == o.autoSend && autoSendInterval == o.autoSendInterval
        && protocol == o.protocol && stopBits == o.stopBits && parity == o.parity
        && others == o.others;
}

// False also for an address the catalogue lacks, a read-only register and a command. The raw word
// goes through fromWord() first, since accepts() judges the register's number and not its bits.
bool isValidSetting(std::uint16_t at, std::uint16_t value, const catalogue::Catalogue &catalogue)
{
    const Register *row = catalogue.byAddress(at);
    return row && isSetting(*row) && row->accepts(row->fromWord(value));
}

rtu::LineSettings RunningLine::settings() const
{
    // When the three registers give no line, a default LineSettings stands in, so callers need not
    // handle a failure.
    return rtu::lineOfRegisters(baudIndex, stopBits, parity).value_or(rtu::LineSettings {});
}

std::int64_t RunningLine::frameGapMicros() const
{
    // The cast cuts off the fraction, so adding 0.5 rounds to the nearest microsecond: 4010.6
    // becomes 4011.
    return static_cast<std::int64_t>(settings().frameSilenceMicros() + 0.5);
}

bool lineMatches(const RunningLine &line, const ObservedLine &observed)
{
    if (observed.baud != line.baud())
        return false;
    // Any non-zero stopBits counts as two, the only other choice an observed line can express.
    if (observed.twoStopBits != (line.stopBits != 0))
        return false;
    // An unknown parity counts as a match, since there is nothing to compare.
    return !observed.parity || *observed.parity == line.parity;
}

ModuleModel::ModuleModel(const ModuleSettings &stored, std::uint32_t seed,
                         const catalogue::Catalogue &catalogue)
    : m_catalogue(catalogue)
    , m_stored(stored)
    , m_rng(seed)
{
    // Adds the catalogue's settings that stored lacks, at their factory values. Without an entry,
    // setWord() would drop a write that writeSingle() has already echoed.
    for (const Register &row : m_catalogue.registers()) {
        if (isSetting(row))
            m_stored.hold(row.address, Register::toWord(row.factoryValue));
    }
    // Drawn once here and untouched by restart(), so the ID stays the same for the life of the
    // object. It is the generator's first draw; moving it would change the temperatures that
    // follow from a given seed.
    m_randomId = static_cast<std::uint16_t>(m_rng() & 0xFFFF);
    restart();
}

// The remaining settings need no copy: the offset, for one, is read from m_stored at each use.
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
    // With centre 250 and temperature 255, a step of +1 would give 256, so it turns into -1 and
    // the result is 254.
    if (next > centre + 5 || next < centre - 5)
        step = -step;
    m_temperature = static_cast<std::int16_t>(m_temperature + step);
}

// Each draw is independent of the last temperature and can reach both ends of the range. spread
// must not be negative, as the distribution needs its lower bound first; 0 gives the centre
// itself.
void ModuleModel::scatter(std::int16_t centre, std::int16_t spread)
{
    std::uniform_int_distribution<int> draw(-spread, spread);
    m_temperature = static_cast<std::int16_t>(centre + draw(m_rng));
}

std::int16_t ModuleModel::temperatureRegister() const
{
    // The fault value goes out without the offset, which would turn it into an ordinary reading.
    // Otherwise 253 with an offset of -5 gives 248, or 24.8 degrees.
    if (m_sensorFault)
        return catalogue::SensorFault;
    return static_cast<std::int16_t>(m_temperature + m_stored.offset);
}

// Empty when the register does not exist or cannot be read; readHolding() refuses such a start
// address but fills such a gap with 0.
std::optional<std::uint16_t> ModuleModel::readRegister(std::uint16_t at) const
{
    const Register *row = m_catalogue.byAddress(at);
    if (!row || !row->readable)
        return std::nullopt;
    if (at == reg::Temperature)
        return static_cast<std::uint16_t>(temperatureRegister());
    if (at == reg::Id)
        return m_randomId;
    // A command register keeps nothing; a register that is neither measured nor kept reads
    // what it held at the factory.
    if (row->isCommand)
        return 0;
    return m_stored.word(at).value_or(Register::toWord(row->factoryValue));
}

ModuleModel::Outcome ModuleModel::handleFrame(const ByteArray &frame, const ObservedLine &observed)
{
    Outcome outcome;
    // Comes before any parsing: with different line settings the bytes could not have arrived
    // intact.
    if (!lineMatches(m_line, observed)) {
        outcome.ignored = Ignored::WrongLine;
        return outcome;
    }
    const rtu::Parsed parsed = rtu::parseRequest(frame);
    if (parsed.error == rtu::ParseError::BadLength) {
        outcome.ignored = Ignored::BadLength;
        return outcome;
    }
    if (parsed.error == rtu::ParseError::BadCrc) {
        outcome.ignored = Ignored::BadCrc;
        return outcome;
    }
    // Must come before the exception reply below, or the module would answer for other stations.
    // Replies carry the station of the request, so a broadcast is answered under the broadcast
    // number and not the module's own.
    if (parsed.station != rtu::BroadcastStation && parsed.station != m_line.address) {
        outcome.ignored = Ignored::OtherStation;
        return outcome;
    }
    if (parsed.error == rtu::ParseError::UnknownFunction) {
        outcome.reply
            = rtu::exceptionReply(parsed.station, parsed.function, exception::IllegalFunction);
        return outcome;
    }
    if (!parsed.request) {
        outcome.ignored = Ignored::BadLength;
        return outcome;
    }
    // Whatever is not a read is treated as a single write, so another function accepted by
    // parseRequest() needs its own branch here.
    return parsed.request->function == rtu::function::ReadHoldingRegisters
        ? readHolding(*parsed.request)
        : writeSingle(*parsed.request, frame);
}

ModuleModel::Outcome ModuleModel::readHolding(const rtu::Request &request)
{
    Outcome outcome;
    const std::uint16_t first = request.address;
    const std::uint16_t quantity = request.countOrValue;
    const auto refuse = [&](std::uint8_t code) {
        outcome.reply = rtu::exceptionReply(request.station, request.function, code);
        return outcome;
    };
    // Refusing 0 also keeps last from falling below first.
    if (quantity < 1 || quantity > rtu::MaxReadCount)
        return refuse(exception::IllegalDataValue);
    // The range must start at a register the module has and stay within its register block;
    // gaps inside it read 0, so a block read across them works.
    const std::uint32_t last = std::uint32_t(first) + quantity - 1;
    // last is computed in 32 bits: 0xFFFF with quantity 2 gives 0x10000 and is refused, where 16
    // bits would wrap to 0 and pass.
    if (last > m_catalogue.lastAddress() || !readRegister(first))
        return refuse(exception::IllegalDataAddress);
    std::vector<std::uint16_t> words;
    // The 32-bit counter lets the loop end even when last is 0xFFFF.
    for (std::uint32_t at = first; at <= last; ++at)
        words.push_back(readRegister(static_cast<std::uint16_t>(at)).value_or(0));
    outcome.reply = rtu::readReply(request.station, words);
    return outcome;
}

// A write is answered with an echo of the frame. Each refusal returns before anything is stored.
ModuleModel::Outcome ModuleModel::writeSingle(const rtu::Request &request, const ByteArray &frame)
{
    Outcome outcome;
    const auto refuse = [&](std::uint8_t code) {
        outcome.reply = rtu::exceptionReply(request.station, request.function, code);
        return outcome;
    };
    const Register *row = m_catalogue.byAddress(request.address);
    const std::uint16_t value = request.countOrValue;
    // The module's one command is the restart, which takes only its guard word.
    if (row && row->isCommand) {
        if (!row->accepts(row->fromWord(value)))
            return refuse(exception::IllegalDataValue);
        // The restart is only announced here, so the caller can still send the echo at the
        // settings on which the request came.
        outcome.restart = true;
        outcome.reply = frame;
        return outcome;
    }
    // The temperature and the ID are measured or made by the module: there is nothing to write
    // at their addresses, as at those of registers the module lacks.
    if (!row || !isSetting(*row))
        return refuse(exception::IllegalDataAddress);
    if (!row->accepts(row->fromWord(value)))
        return refuse(exception::IllegalDataValue);

    outcome.reply = frame;
    // The PC gets the same echo as for a kept write; only reading the register back shows the old
    // value.
    if (!m_keepsWrites) {
        outcome.notKept = true;
        return outcome;
    }
    const ModuleSettings before = m_stored;
    m_stored.setWord(request.address, value);
    // Comparing with the copy means that writing the value already held reports no change.
    outcome.settingsChanged = m_stored != before;
    return outcome;
}

// The protocol comes from m_stored and so changes at once, while the station comes from m_line and
// waits for a restart.
ByteArray ModuleModel::autoSendFrame() const
{
    const std::int16_t value = temperatureRegister();
    if (m_stored.protocol == 0)
        return rtu::readReply(static_cast<std::uint8_t>(m_line.address),
                              {static_cast<std::uint16_t>(value)});
    // Protocol 2: one ASCII line, the temperature with sign and one decimal.
    char text[24];
    if (value == catalogue::SensorFault) {
        std::snprintf(text, sizeof text, "T=ERR\r\n");
    } else {
        // The sign is printed apart from the digits because integer division loses it: -5 / 10 is
        // 0, and the line has to read T=-0.5.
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
    // Reached only by a value outside the enumeration.
    return "";
}

} // namespace tkv::sim
