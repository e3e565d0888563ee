// The virtual module's frame handling: a reply only to a CRC-valid frame for its station on its
// line, itself CRC-valid and judged a reply (or an exception) to the request by the framing
// layer; a read serves the registers' values; an accepted write keeps the register inside its
// documented range and reads back; a refused one changes nothing.

#include "FuzzSupport.h"
#include "SimRanges.h"

using tkv::fuzz::Reader;
namespace rtu = tkv::rtu;
namespace sim = tkv::sim;

namespace {

// The size bounds come first because CheckCRC takes the length as a signed 16-bit number: 32768
// would turn negative in the cast. Below 3 bytes there is no content ahead of the two CRC bytes.
bool crcHolds(const ByteArray &frame)
{
    return frame.size() >= 3 && frame.size() <= 32767
        && CheckCRC(frame, static_cast<std::int16_t>(frame.size()));
}

// Called once the reply is known to be no exception, so the request's words at 2 and 4 are the
// first register and the count, and the reply has a read's layout.
void checkRead(const sim::ModuleModel &model, const ByteArray &frame, const ByteArray &reply)
{
    const std::uint16_t first = rtu::wordAt(frame, 2);
    const std::uint16_t count = rtu::wordAt(frame, 4);
    FUZZ_CHECK(count >= 1 && count <= rtu::MaxReadCount);
    // Five bytes surround the data: station, function, byte count and two of CRC. A count of 2
    // gives 9 bytes, with 4 in reply[2].
    FUZZ_CHECK(reply.size() == 5 + 2 * std::size_t(count) && reply[2] == 2 * count);
    // Only the first register has to exist. A later one in the block that has no value must be
    // served as 0.
    FUZZ_CHECK(model.readRegister(first).has_value());
    for (std::uint16_t k = 0; k < count; ++k) {
        const std::uint16_t reg = static_cast<std::uint16_t>(first + k);
        FUZZ_CHECK(rtu::wordAt(reply, 3 + 2 * std::size_t(k))
                   == model.readRegister(reg).value_or(0));
    }
}

// The model is seen after the write but before any restart, which the caller carries out later;
// before is the copy of the settings taken ahead of the frame.
void checkWrite(const sim::ModuleModel &model, const sim::ModuleSettings &before,
                const ByteArray &frame, const sim::ModuleModel::Outcome &outcome)
{
    const std::uint16_t reg = rtu::wordAt(frame, 2);
    const std::uint16_t value = rtu::wordAt(frame, 4);
    FUZZ_CHECK(*outcome.reply == frame);
    // Writing the value a setting already holds is accepted, yet must not be reported as a change.
    FUZZ_CHECK(outcome.settingsChanged == (model.stored() != before));
    // The restart register takes only the guard word and is not read back, hence the early return.
    if (reg == tkv::catalogue::reg::Restart) {
        FUZZ_CHECK(outcome.restart && value == tkv::catalogue::RestartGuardWord);
        return;
    }
    FUZZ_CHECK(!outcome.restart);
    FUZZ_CHECK(model.readRegister(reg) == value);
    FUZZ_CHECK(reg != tkv::catalogue::reg::Temperature && reg != tkv::catalogue::reg::Id);
}

} // namespace

// The start of the input sets up one model, and the rest becomes frames for it, so each frame
// meets the settings and line left by those before.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    const sim::ModuleSettings stored = tkv::fuzz::settingsOf(in);
    sim::ModuleModel model(stored, in.word());
    model.setTemperature(static_cast<std::int16_t>(in.word()));
    model.setSensorFault(in.byte() == 0xFF);
    FUZZ_CHECK(model.line().address == stored.address);

    while (!in.empty()) {
        // The address comes from the running line, not the stored settings: a newly written
        // address counts only after a restart.
        const std::uint8_t station
            = in.flag() ? 0 : static_cast<std::uint8_t>(model.line().address);
        const ByteArray frame = tkv::fuzz::requestOf(in, station);
        const sim::ObservedLine observed = tkv::fuzz::observedOf(in, model.line());
        // Both copies must be taken before handleFrame, which may change the model.
        const sim::ModuleSettings before = model.stored();
        const sim::RunningLine lineBefore = model.line();
        const sim::ModuleModel::Outcome outcome = model.handleFrame(frame, observed);

        FUZZ_CHECK(tkv::fuzz::settingsInRange(model.stored()));
        // The line changes only with a restart.
        FUZZ_CHECK(model.line().address == lineBefore.address
                   && model.line().baudIndex == lineBefore.baudIndex);
        FUZZ_CHECK(outcome.reply.has_value()
                   == (outcome.ignored == sim::ModuleModel::Ignored::None));
        // Each reason is checked one way only: the reason given must be true, though others may
        // hold too, such as a bad CRC on the wrong line.
        switch (outcome.ignored) {
        case sim::ModuleModel::Ignored::WrongLine:
            FUZZ_CHECK(!sim::lineMatches(lineBefore, observed));
            break;
        case sim::ModuleModel::Ignored::BadCrc:
            FUZZ_CHECK(!crcHolds(frame));
            break;
        case sim::ModuleModel::Ignored::OtherStation:
            FUZZ_CHECK(crcHolds(frame) && frame[0] != 0 && frame[0] != lineBefore.address);
            break;
        case sim::ModuleModel::Ignored::BadLength:
        case sim::ModuleModel::Ignored::None:
            break;
        }
        if (!outcome.reply) {
            FUZZ_CHECK(model.stored() == before && !outcome.restart && !outcome.settingsChanged);
            continue;
        }
        const ByteArray &reply = *outcome.reply;
        FUZZ_CHECK(sim::lineMatches(lineBefore, observed) && crcHolds(frame));
        FUZZ_CHECK(frame[0] == 0 || frame[0] == lineBefore.address);
        FUZZ_CHECK(crcHolds(reply) && reply[0] == frame[0]);
        const rtu::Verdict verdict = rtu::judgeReply(frame, reply);
        // Function codes from 0x80 up are exceptions' own: no request carries one, and the
        // exception reply to one cannot name it.
        if (frame[1] < rtu::function::ExceptionFlag)
            FUZZ_CHECK(verdict == rtu::Verdict::Ok || verdict == rtu::Verdict::Exception);
        else
            FUZZ_CHECK(reply.size() == rtu::ExceptionReplyBytes && reply[1] == frame[1]);
        // Exceptions end here, before the checks that expect a normal reply's layout. Replies to
        // function codes from 0x80 up do too, since they repeat the code with its flag.
        if (reply.size() == rtu::ExceptionReplyBytes && (reply[1] & rtu::function::ExceptionFlag)) {
            FUZZ_CHECK(model.stored() == before && !outcome.restart && !outcome.settingsChanged);
            continue;
        }
        if (frame[1] == rtu::function::ReadHoldingRegisters) {
            FUZZ_CHECK(model.stored() == before);
            checkRead(model, frame, reply);
        } else {
            checkWrite(model, before, frame, outcome);
        }
        // handleFrame only asks for the restart. Done here, it makes the stored settings the
        // running line, which the next frames are addressed to.
        if (outcome.restart) {
            model.restart();
            const sim::RunningLine &line = model.line();
            const sim::ModuleSettings &now = model.stored();
            FUZZ_CHECK(line.address == now.address && line.baudIndex == now.baudIndex
                       && line.stopBits == now.stopBits && line.parity == now.parity);
        }
    }
    return 0;
}
