// Modbus RTU framing: the verdict on a reply holds only for bytes of that shape (an "ok" only
// for a CRC-valid reply of the expected length, station and function), a parsed request is the
// frame the request builders make, and the builders' own replies are judged ok.

#include "FuzzSupport.h"
#include "RtuFrame.h"

using tkv::fuzz::Reader;
namespace rtu = tkv::rtu;

namespace {

bool crcHolds(const ByteArray &frame)
{
    return frame.size() >= 3 && frame.size() <= 32767
        && CheckCRC(frame, static_cast<std::int16_t>(frame.size()));
}

void checkParse(const ByteArray &frame)
{
    const rtu::Parsed parsed = rtu::parseRequest(frame);
    FUZZ_CHECK(parsed.request.has_value() == (parsed.error == rtu::ParseError::None));
    const bool lengthFits = frame.size() >= 4 && frame.size() <= rtu::MaxFrameBytes;
    switch (parsed.error) {
    case rtu::ParseError::None: {
        const rtu::Request &r = *parsed.request;
        const ByteArray rebuilt = r.function == rtu::function::ReadHoldingRegisters
            ? rtu::readHoldingRequest(r.station, r.address, r.countOrValue)
            : rtu::writeSingleRequest(r.station, r.address, r.countOrValue);
        FUZZ_CHECK(rebuilt == frame);
        break;
    }
    case rtu::ParseError::BadCrc:
        FUZZ_CHECK(lengthFits && !crcHolds(frame));
        break;
    case rtu::ParseError::UnknownFunction:
        FUZZ_CHECK(lengthFits && crcHolds(frame));
        FUZZ_CHECK(parsed.function != rtu::function::ReadHoldingRegisters
                   && parsed.function != rtu::function::WriteSingleRegister);
        FUZZ_CHECK(parsed.station == frame[0] && parsed.function == frame[1]);
        break;
    case rtu::ParseError::BadLength:
        FUZZ_CHECK(!lengthFits);
        break;
    case rtu::ParseError::BadRequestLength:
        FUZZ_CHECK(lengthFits && crcHolds(frame) && frame.size() != 8);
        FUZZ_CHECK(parsed.function == rtu::function::ReadHoldingRegisters
                   || parsed.function == rtu::function::WriteSingleRegister);
        break;
    }
}

void checkVerdict(const ByteArray &request, const ByteArray &reply)
{
    const rtu::Verdict verdict = rtu::judgeReply(request, reply);
    const std::optional<std::size_t> expected = rtu::expectedReplyBytes(request);
    const bool exceptionShape
        = reply.size() == rtu::ExceptionReplyBytes && (reply[1] & rtu::function::ExceptionFlag);
    FUZZ_CHECK((verdict == rtu::Verdict::Timeout) == reply.empty());
    switch (verdict) {
    case rtu::Verdict::Ok:
        FUZZ_CHECK(crcHolds(reply) && expected && reply.size() == *expected);
        FUZZ_CHECK(request.size() >= 2 && reply[0] == request[0] && reply[1] == request[1]);
        if (reply[1] == rtu::function::ReadHoldingRegisters)
            FUZZ_CHECK(reply[2] == 2 * rtu::wordAt(request, 4));
        break;
    case rtu::Verdict::Exception:
        FUZZ_CHECK(crcHolds(reply) && exceptionShape && rtu::exceptionCode(reply));
        // A request too short to name its function asks for function 0.
        FUZZ_CHECK(request.size() < 2 ? (reply[1] & 0x7F) == 0
                                      : reply[0] == request[0] && (reply[1] & 0x7F) == request[1]);
        break;
    case rtu::Verdict::BadCrc:
        FUZZ_CHECK(!crcHolds(reply));
        FUZZ_CHECK(exceptionShape || (expected && reply.size() == *expected));
        break;
    case rtu::Verdict::WrongStation:
        FUZZ_CHECK(crcHolds(reply) && reply[0] != request[0]);
        break;
    case rtu::Verdict::WrongFunction:
        FUZZ_CHECK(crcHolds(reply) && (request.size() < 2 || reply[0] == request[0]));
        break;
    case rtu::Verdict::Echo:
        FUZZ_CHECK(reply == request);
        break;
    case rtu::Verdict::BadLength:
    case rtu::Verdict::Timeout:
        break;
    }
    const std::optional<std::uint8_t> code = rtu::exceptionCode(reply);
    if (code)
        FUZZ_CHECK(exceptionShape && crcHolds(reply) && *code == reply[2]);
}

// A request as the builders make it, and the replies a module on that station would give.
void checkBuilt(Reader &in)
{
    const std::uint8_t station = in.byte();
    const std::uint16_t address = in.word();
    if (in.flag()) {
        const std::uint16_t count = 1 + in.byte() % rtu::MaxReadCount;
        const ByteArray request = rtu::readHoldingRequest(station, address, count);
        FUZZ_CHECK(rtu::expectedReplyBytes(request) == 5 + 2 * std::size_t(count));
        std::vector<std::uint16_t> words;
        for (std::uint16_t i = 0; i < count; ++i)
            words.push_back(in.word());
        const ByteArray reply = rtu::readReply(station, words);
        FUZZ_CHECK(rtu::judgeReply(request, reply) == rtu::Verdict::Ok);
        checkParse(request);
        FUZZ_CHECK(rtu::parseRequest(request).request->countOrValue == count);
    } else {
        const std::uint16_t value = in.word();
        const ByteArray request = rtu::writeSingleRequest(station, address, value);
        FUZZ_CHECK(rtu::expectedReplyBytes(request) == 8u);
        // The module answers station 0; a line whose devices do not, answers nothing there.
        FUZZ_CHECK(rtu::expectsReply(request));
        FUZZ_CHECK(rtu::expectsReply(request, rtu::Broadcast::Unanswered)
                   == (station != rtu::BroadcastStation));
        // A write's normal reply is its echo.
        FUZZ_CHECK(rtu::judgeReply(request, request) == rtu::Verdict::Ok);
        checkParse(request);
    }
    const std::uint8_t fn = in.byte();
    const ByteArray exception = rtu::exceptionReply(station, fn, in.byte());
    FUZZ_CHECK(rtu::exceptionCode(exception) == exception[2]);
    FUZZ_CHECK(!rtu::exceptionName(exception[2]).empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    const std::uint8_t control = in.byte();
    if (control & 1) {
        Reader built(data + 1, size > 0 ? size - 1 : 0);
        checkBuilt(built);
        return 0;
    }
    // A request and a reply of raw bytes; either may get its CRC appended so that the checks
    // past the CRC are reached.
    ByteArray request = in.run();
    ByteArray reply = in.bytes(in.remaining());
    if (control & 2)
        AppendCRC(request);
    if (control & 4)
        AppendCRC(reply);
    checkParse(request);
    checkParse(reply);
    checkVerdict(request, reply);
    checkVerdict(request, request);
    return 0;
}
