/*
 * Builds, measures, parses and judges Modbus RTU frames held as byte arrays, with no state between
 * calls. Outgoing frames are assembled without a CRC and finished by framed(). Incoming bytes are
 * read from two sides: parseRequest() takes a request as a device would, and judgeReply() weighs a
 * reply against its request, using expectedReplyBytes() for the length. Both check length and CRC
 * before they look at station and function, so damaged bytes are reported as such and not as a
 * wrong address or function.
 */
#include "RtuFrame.h"

namespace tkv::rtu {

namespace {

ByteArray request(std::uint8_t station, std::uint8_t fn, std::uint16_t a, std::uint16_t b)
{
    ByteArray frame {station, fn};
    // Both words go high byte first: station 1 reading 2 registers from 0x0010 gives 01 03 00 10
    // 00 02, and the CRC makes it 8 bytes.
    appendWord(frame, a);
    appendWord(frame, b);
    return framed(std::move(frame));
}

bool crcValid(const ByteArray &frame)
{
    // Three bytes are the least that hold data and a CRC. The upper limit also keeps the size
    // within the signed 16-bit length that CheckCRC is given.
    return frame.size() >= 3 && frame.size() <= MaxFrameBytes
        && CheckCRC(frame, static_cast<std::int16_t>(frame.size()));
}

} // namespace

ByteArray readHoldingRequest(std::uint8_t station, std::uint16_t first, std::uint16_t count)
{
    return request(station, function::ReadHoldingRegisters, first, count);
}

ByteArray writeSingleRequest(std::uint8_t station, std::uint16_t reg, std::uint16_t value)
{
    return request(station, function::WriteSingleRegister, reg, value);
}

std::uint16_t wordAt(const ByteArray &frame, std::size_t at)
{
    // The bytes are promoted to int before the shift, so the high byte is kept: 0x12 and 0x34 give
    // 0x1234.
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

void appendWord(ByteArray &frame, std::uint16_t value)
{
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::optional<std::size_t> expectedReplyBytes(const ByteArray &request)
{
    // The register count sits in bytes 4 and 5, so six bytes are enough; the CRC is neither needed
    // nor checked here.
    if (request.size() < 6)
        return std::nullopt;
    switch (request[1]) {
    // The count is used as it stands, without comparing it to MaxReadCount: 10 registers give 25
    // bytes.
    case function::ReadHoldingRegisters:
        // station, function, byte count, 2 bytes a register, CRC.
        return 5 + 2 * static_cast<std::size_t>(wordAt(request, 4));
    // The reply repeats station, function, register and value, 6 bytes, and adds the CRC.
    case function::WriteSingleRegister:
        return 8;
    default:
        return std::nullopt;
    }
}

bool expectsReply(const ByteArray &request, Broadcast broadcast)
{
    // An empty request counts as expecting a reply, which also keeps request[0] from being read
    // when there is none.
    return broadcast == Broadcast::Answered || request.empty() || request[0] != BroadcastStation;
}

bool onlyReads(std::uint8_t fn)
{
    return fn == function::ReadCoils || fn == function::ReadDiscreteInputs
        || fn == function::ReadHoldingRegisters || fn == function::ReadInputRegisters;
}

ByteArray framed(ByteArray bytes)
{
    AppendCRC(bytes);
    return bytes;
}

bool isExceptionReply(const ByteArray &frame)
{
    return frame.size() >= 2 && (frame[1] & function::ExceptionFlag) != 0;
}

std::optional<std::uint8_t> exceptionCode(const ByteArray &frame)
{
    // The exact size is tested first, so the code at index 2 exists and is covered by the CRC.
    if (frame.size() != ExceptionReplyBytes || !isExceptionReply(frame) || !crcValid(frame))
        return std::nullopt;
    return frame[2];
}

std::string exceptionName(std::uint8_t code)
{
    switch (code) {
    case exception::IllegalFunction:
        return "illegal function";
    case exception::IllegalDataAddress:
        return "illegal data address";
    case exception::IllegalDataValue:
        return "illegal data value";
    case exception::ServerDeviceFailure:
        return "server device failure";
    case exception::Acknowledge:
        return "acknowledge";
    case exception::ServerDeviceBusy:
        return "server device busy";
    case exception::MemoryParityError:
        return "memory parity error";
    case exception::GatewayPathUnavailable:
        return "gateway path unavailable";
    case exception::GatewayTargetFailed:
        return "gateway target device failed to respond";
    default:
        // The code is converted as a number, not a character: 0x07 gives "exception 7".
        return "exception " + std::to_string(code);
    }
}

ByteArray exceptionReply(std::uint8_t station, std::uint8_t fn, std::uint8_t code)
{
    // Function 0x03 becomes 0x83. The OR yields an int, which the braces would refuse to narrow
    // without the cast.
    return framed({station, static_cast<std::uint8_t>(fn | function::ExceptionFlag), code});
}

Parsed parseRequest(const ByteArray &frame)
{
    Parsed p;
    // Four bytes are station, function and CRC, the shortest frame whose function byte is not part
    // of the CRC.
    if (frame.size() < 4 || frame.size() > MaxFrameBytes) {
        p.error = ParseError::BadLength;
        return p;
    }
    if (!crcValid(frame)) {
        p.error = ParseError::BadCrc;
        return p;
    }
    // Filled in before the remaining checks, so the two errors below still say who was addressed
    // and with which function.
    p.station = frame[0];
    p.function = frame[1];
    if (frame[1] != function::ReadHoldingRegisters && frame[1] != function::WriteSingleRegister) {
        p.error = ParseError::UnknownFunction;
        return p;
    }
    // Must come before the words are read, since wordAt() does not check the length itself.
    if (frame.size() != 8) {
        p.error = ParseError::BadRequestLength;
        return p;
    }
    p.request = Request {frame[0], frame[1], wordAt(frame, 2), wordAt(frame, 4)};
    return p;
}

ByteArray readReply(std::uint8_t station, const std::vector<std::uint16_t> &words)
{
    // The byte count has a single byte: 125 words give 250, while 128 would wrap to 0, so the
    // caller has to keep to MaxReadCount.
    ByteArray frame {station, function::ReadHoldingRegisters,
                     static_cast<std::uint8_t>(2 * words.size())};
    for (std::uint16_t w : words)
        appendWord(frame, w);
    return framed(std::move(frame));
}

const char *verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Ok:
        return "ok";
    case Verdict::Exception:
        return "exception";
    case Verdict::BadCrc:
        return "crc";
    case Verdict::WrongStation:
        return "wrong-station";
    case Verdict::WrongFunction:
        return "wrong-function";
    case Verdict::BadLength:
        return "bad-length";
    case Verdict::Echo:
        return "echo";
    case Verdict::Timeout:
        return "timeout";
    }
    // Reached only for a value outside the enum; with no default case, compilers can warn when a
    // new verdict is not handled above.
    return "unknown";
}

Verdict judgeReply(const ByteArray &request, const ByteArray &reply)
{
    if (reply.empty())
        return Verdict::Timeout;
    // A write is left out because its normal reply is its own copy. For a read this must precede
    // the length check: 5 + 2n is odd, so an 8-byte copy would be reported as a bad length.
    if (reply == request && request.size() >= 2 && request[1] != function::WriteSingleRegister)
        return Verdict::Echo;
    const auto expected = expectedReplyBytes(request);
    const bool exceptionShape = reply.size() == ExceptionReplyBytes && isExceptionReply(reply);
    // When the reply length is unknown, only an exception reply gets past this point, so such a
    // request can never be judged Ok.
    if (!exceptionShape && (!expected || reply.size() != *expected))
        return Verdict::BadLength;
    if (!crcValid(reply))
        return Verdict::BadCrc;
    if (request.size() >= 2 && reply[0] != request[0])
        return Verdict::WrongStation;
    const std::uint8_t fn = request.size() >= 2 ? request[1] : 0;
    // Masking off the exception flag recovers the function: 0x83 answers a request with 0x03.
    if (exceptionShape)
        return (reply[1] & 0x7F) == fn ? Verdict::Exception : Verdict::WrongFunction;
    if (reply[1] != fn)
        return Verdict::WrongFunction;
    // The reply's own byte count must agree with its size: 9 bytes carry two registers, so the
    // count has to be 4.
    if (fn == function::ReadHoldingRegisters && reply[2] != reply.size() - 5)
        return Verdict::BadLength;
    return Verdict::Ok;
}

} // namespace tkv::rtu
