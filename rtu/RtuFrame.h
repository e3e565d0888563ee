#pragma once

// Modbus RTU frames as bytes: the requests this project sends, the length of the reply each
// expects, and the reading of replies and exception replies. No device, no time: the serial
// side and the virtual module both frame through this.
//
// A frame is station, function, data, CRC-16/MODBUS (low byte first).

#include "Codec.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tkv::rtu {

namespace function {
constexpr std::uint8_t ReadCoils = 0x01;
constexpr std::uint8_t ReadDiscreteInputs = 0x02;
constexpr std::uint8_t ReadHoldingRegisters = 0x03;
constexpr std::uint8_t ReadInputRegisters = 0x04;
constexpr std::uint8_t WriteSingleRegister = 0x06;
// Set in the function byte of an exception reply.
constexpr std::uint8_t ExceptionFlag = 0x80;
} // namespace function

namespace exception {
constexpr std::uint8_t IllegalFunction = 0x01;
constexpr std::uint8_t IllegalDataAddress = 0x02;
constexpr std::uint8_t IllegalDataValue = 0x03;
constexpr std::uint8_t ServerDeviceFailure = 0x04;
constexpr std::uint8_t Acknowledge = 0x05;
constexpr std::uint8_t ServerDeviceBusy = 0x06;
constexpr std::uint8_t MemoryParityError = 0x08;
constexpr std::uint8_t GatewayPathUnavailable = 0x0A;
constexpr std::uint8_t GatewayTargetFailed = 0x0B;
} // namespace exception

// Station 0 reaches every device. A standard device answers no request to it; the TKV40 answers
// it like its own address (the window's default station and the scan's probe rely on that).
constexpr std::uint8_t BroadcastStation = 0;
// The longest RTU frame Modbus allows: station, 253 bytes of PDU, CRC.
constexpr std::size_t MaxFrameBytes = 256;
// The most registers one read may ask for.
constexpr std::uint16_t MaxReadCount = 125;
// The length of an exception reply: station, function | 0x80, code, CRC.
constexpr std::size_t ExceptionReplyBytes = 5;

// station 03 first(hi lo) count(hi lo) CRC.
ByteArray readHoldingRequest(std::uint8_t station, std::uint16_t first, std::uint16_t count);
// station 06 register(hi lo) value(hi lo) CRC.
ByteArray writeSingleRequest(std::uint8_t station, std::uint16_t reg, std::uint16_t value);

// The length of the normal reply to a request frame, or nothing for a function this layer does
// not know or a frame too short to say: a read of n registers 5 + 2n, a write 8 (its echo).
std::optional<std::size_t> expectedReplyBytes(const ByteArray &request);
// Whether the devices on the line answer requests to BroadcastStation.
enum class Broadcast { Answered, Unanswered };
// False only for a request to BroadcastStation on a line whose devices do not answer it; the
// TKV40 answers (the default).
bool expectsReply(const ByteArray &request, Broadcast broadcast = Broadcast::Answered);

// True for the functions that only read (01 to 04): the one kind of request to station 0 that a
// gateway may pass on and answer; every other function at station 0 is a broadcast write.
bool onlyReads(std::uint8_t function);

// The frame of station and PDU bytes: bytes with their CRC-16/MODBUS appended, low byte first.
ByteArray framed(ByteArray bytes);

// The big-endian word at bytes at and at + 1; the caller checks the length.
std::uint16_t wordAt(const ByteArray &frame, std::size_t at);
void appendWord(ByteArray &frame, std::uint16_t value);

// True when the function byte of frame (its second byte) has ExceptionFlag set: the frame is an
// exception reply and carries no data, whatever its length and CRC (the caller checks those).
// False for a frame shorter than two bytes.
bool isExceptionReply(const ByteArray &frame);
// An exception reply's code, when frame is a CRC-valid exception reply; nothing otherwise.
std::optional<std::uint8_t> exceptionCode(const ByteArray &frame);
// "illegal function", "illegal data address", …; "exception N" for codes without a name.
std::string exceptionName(std::uint8_t code);
// station, function | 0x80, code, CRC.
ByteArray exceptionReply(std::uint8_t station, std::uint8_t function, std::uint8_t code);

// A request as the module receives it: what it asks for, when its length, CRC and function
// fit. Writes carry the value in countOrValue.
struct Request
{
    std::uint8_t station = 0;
    std::uint8_t function = 0;
    std::uint16_t address = 0;
    std::uint16_t countOrValue = 0;
};
enum class ParseError {
    None,
    BadLength, // shorter than 4 bytes or longer than MaxFrameBytes
    BadCrc,
    UnknownFunction, // CRC-valid, a function other than 03 and 06
    BadRequestLength, // CRC-valid, function 03 or 06, but not 8 bytes long
};
struct Parsed
{
    std::optional<Request> request;
    ParseError error = ParseError::None;
    // Set for every CRC-valid frame (the request's too): the station a device checks before it
    // answers, and for UnknownFunction the function to put in exception 01.
    std::uint8_t station = 0;
    std::uint8_t function = 0;
};
// A frame between two silences: at least 4 bytes, at most MaxFrameBytes, a valid CRC, and for
// functions 03 and 06 exactly 8 bytes. The checks run in that order; the first that fails is
// the error.
Parsed parseRequest(const ByteArray &frame);

// A read reply: station 03 byteCount words… CRC; at most MaxReadCount words.
ByteArray readReply(std::uint8_t station, const std::vector<std::uint16_t> &words);

// How a reply answers a request.
enum class Verdict {
    Ok, // a CRC-valid reply of the expected length, station and function
    Exception, // a CRC-valid exception reply to the request's station and function
    BadCrc, // the expected length (or an exception's) but the CRC does not fit
    WrongStation, // CRC-valid, but from another station
    WrongFunction, // CRC-valid, from the station, with another function
    BadLength, // bytes that make no frame of the expected length
    Echo, // the request's own bytes and nothing else
    Timeout, // nothing
};
const char *verdictName(Verdict verdict); // "ok", "exception", "crc", …
// The verdict on reply (the bytes after any echo that was skipped). A broadcast read is
// answered by the module at station 0 with its station byte 0.
Verdict judgeReply(const ByteArray &request, const ByteArray &reply);

} // namespace tkv::rtu
