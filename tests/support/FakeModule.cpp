/*
 * Plays a Modbus RTU station behind the fake serial library. Each write reaches respond() through
 * the responder, inside the write call itself, and a reply is queued with arrive() on the virtual
 * clock. Tests steer it through registers and answer, which are consulted anew for each request.
 */
#include "FakeModule.h"

#include "RtuFrame.h"

FakeModule::FakeModule(FakeSerialLibrary &library, tkv::VirtualClock &clock, int port,
                       std::uint8_t station)
    : m_library(library)
    , m_clock(clock)
    , m_port(port)
    , m_station(station)
{
    answer = [this](std::uint16_t reg) -> std::optional<std::uint16_t> {
        const auto found = registers.find(reg);
        if (found == registers.end())
            return std::nullopt;
        return found->second;
    };
    // The callback holds this, so the library may write only while the module lives at the same
    // address.
    m_library.setResponder([this](int to, const ByteArray &frame) { respond(to, frame); });
}

std::vector<FakeModule::Written> FakeModule::readsOf(std::uint16_t reg) const
{
    std::vector<Written> reads;
    for (const Written &w : written) {
        const tkv::rtu::Parsed parsed = tkv::rtu::parseRequest(w.frame);
        if (parsed.request && parsed.request->function == tkv::rtu::function::ReadHoldingRegisters
            && parsed.request->address == reg && parsed.request->countOrValue == 1)
            reads.push_back(w);
    }
    return reads;
}

void FakeModule::respond(int port, const ByteArray &frame)
{
    if (port != m_port)
        return;
    // Logged before any check, so malformed frames and those for other stations are kept too.
    written.push_back({m_clock.elapsed(), frame});
    const tkv::rtu::Parsed parsed = tkv::rtu::parseRequest(frame);
    if (!parsed.request)
        return;
    const tkv::rtu::Request &request = *parsed.request;
    if (request.station != m_station && request.station != tkv::rtu::BroadcastStation)
        return;
    if (request.function == tkv::rtu::function::WriteSingleRegister) {
        registers[request.address] = request.countOrValue;
        m_library.arrive(port, replyDelayMs, frame);
        return;
    }
    if (request.function != tkv::rtu::function::ReadHoldingRegisters || request.countOrValue < 1
        || request.countOrValue > 5)
        return;
    const std::optional<std::uint16_t> first = answer(request.address);
    if (!first)
        return;
    std::vector<std::uint16_t> words {*first};
    // With 10 and 12 set but 11 lacking, a read of three from 10 replies with 10's value, 0 and
    // 12's value.
    for (std::uint16_t i = 1; i < request.countOrValue; ++i)
        words.push_back(answer(std::uint16_t(request.address + i)).value_or(0));
    m_library.arrive(port, replyDelayMs, tkv::rtu::readReply(request.station, words));
}
