// The window's reply path: its link's port object polling the fake serial library, the request
// cycle taking and checking what it gathered, in virtual time, with the bytes arriving in any split
// and at any pace. A value is decoded only from a CRC-valid run of bytes that arrived in that
// order; the gathering buffer never holds more than its capacity; a CRC-valid reply that has the
// line to itself is decoded, whole.

#include "ConsoleLink.h"
#include "FakeSerialLibrary.h"
#include "FuzzSupport.h"
#include "Recorders.h"
#include "RequestCycle.h"
#include "VirtualClock.h"
#include "cComm.h"

#include <algorithm>

using tkv::fuzz::Reader;

namespace {

constexpr int Port = 1;
constexpr int ReplyTimerMs = ConsoleLink::ReplyWaitMs;
// Silence on both sides after which a chunk is surely taken alone: the frame gap, a poll
// interval to see it, the reply timer, and a poll of margin.
constexpr std::uint64_t AloneMs = cComm::FrameGapMs + 2 * cComm::PollInterval + ReplyTimerMs;

struct Chunk
{
    std::uint64_t at; // ms after the start
    ByteArray bytes;
    // When the port object has read the last of it at the latest: the poll takes ReadChunk
    // bytes at a time, after whatever arrived before.
    std::uint64_t readBy = 0;
};

bool crcHolds(const ByteArray &frame)
{
    return frame.size() >= 3 && frame.size() <= 32767
        && CheckCRC(frame, static_cast<std::int16_t>(frame.size()));
}

// The chunks of an input: a delay before each (mostly short, sometimes long enough to end a
// frame), and its bytes; some are made CRC-valid frames.
std::vector<Chunk> chunksOf(Reader &in)
{
    std::vector<Chunk> chunks;
    std::uint64_t at = 0;
    int floods = 0;
    while (!in.empty() && chunks.size() < 64) {
        const std::uint8_t pace = in.byte();
        at += (pace & 0x80) ? std::uint64_t(pace & 0x7F) * 10 : pace;
        const std::uint8_t shape = in.byte();
        ByteArray bytes = in.bytes(shape & 0x3F);
        if (shape & 0x40)
            AppendCRC(bytes);
        // Now and then a flood, to fill the gathering buffer.
        if ((shape & 0xC0) == 0xC0 && !bytes.empty() && floods++ < 2) {
            const ByteArray unit = bytes;
            while (bytes.size() < 3 * std::size_t(cComm::GatherCapacity) / 2)
                bytes.insert(bytes.end(), unit.begin(), unit.end());
        }
        const std::uint64_t after = chunks.empty() ? 0 : chunks.back().readBy;
        const std::uint64_t polls = 1 + bytes.size() / cComm::ReadChunk;
        const std::uint64_t readBy = std::max(at, after) + polls * cComm::PollInterval;
        chunks.push_back({at, std::move(bytes), readBy});
    }
    return chunks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    const std::uint8_t control = in.byte();
    const std::int32_t kindAtStart = (control & 1) ? -1 : std::int32_t(control >> 1) % 40;
    std::vector<Chunk> chunks = chunksOf(in);

    tkv::VirtualClock clock;
    FakeSerialLibrary library(clock);
    library.addPort(Port);
    RecordingMessageBox messageBox;
    // The window's own link: port object, poll, reply timer and request cycle.
    ConsoleLink link(library, clock, messageBox);
    link.load();
    std::int32_t &reqKind = link.ReqKind();
    reqKind = kindAtStart;
    const bool allowMonitor = control & 2;
    link.AllowMonitor() = allowMonitor;
    std::vector<ByteArray> decoded;
    std::vector<QString> logged;
    const tkv::Connection accepted
        = link.ReplyAccepted.connect([&](std::int32_t kind, const ByteArray &reply) {
              FUZZ_CHECK(kind == reqKind && kind != -1);
              decoded.push_back(reply);
          });
    const tkv::Connection lines
        = link.LogLine.connect([&](const QString &line) { logged.push_back(line); });
    cComm &comm = *link.oComm();
    FUZZ_CHECK(comm.OpenComm(Port, 9600, 0, 0) == cComm::Opened);
    // A request first, as the window sends one before it waits for replies.
    link.SendCommand(QStringLiteral("01 03 00 00 00 01"));
    FUZZ_CHECK(library.writes(Port).size() == 1
               && library.writes(Port)[0] == RequestCycle::requestFrame("01 03 00 00 00 01"));

    const std::uint64_t start = clock.elapsed();
    ByteArray stream;
    for (const Chunk &chunk : chunks) {
        library.arrive(Port, chunk.at, chunk.bytes);
        stream.insert(stream.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
    // Time moves in steps of the input's choosing, then long enough for everything to be taken.
    const std::uint64_t end = (chunks.empty() ? 0 : chunks.back().readBy) + 2 * AloneMs;
    std::uint64_t step = 1 + (control >> 3);
    while (clock.elapsed() - start < end) {
        clock.advance(step);
        FUZZ_CHECK(comm.DataLen() >= 0 && comm.DataLen() <= cComm::GatherCapacity);
        step = 1 + (step * 7 + control) % 97;
    }
    FUZZ_CHECK(comm.DataLen() == 0 || reqKind == -1);

    for (const ByteArray &reply : decoded) {
        FUZZ_CHECK(crcHolds(reply));
        FUZZ_CHECK(std::search(stream.begin(), stream.end(), reply.begin(), reply.end())
                   != stream.end());
    }
    if (reqKind == -1)
        FUZZ_CHECK(decoded.empty());
    FUZZ_CHECK(logged.size() == (allowMonitor ? 1 + decoded.size() : 0));

    // A CRC-valid chunk with silence on both sides is decoded as it is.
    for (std::size_t i = 0; i < chunks.size() && reqKind != -1; ++i) {
        const Chunk &c = chunks[i];
        const bool quietBefore = i == 0 || c.at >= chunks[i - 1].readBy + AloneMs;
        const bool quietAfter = i + 1 == chunks.size() || chunks[i + 1].at >= c.readBy + AloneMs;
        const bool fits = c.bytes.size() <= std::size_t(cComm::GatherCapacity);
        if (quietBefore && quietAfter && fits && crcHolds(c.bytes))
            FUZZ_CHECK(std::find(decoded.begin(), decoded.end(), c.bytes) != decoded.end());
    }
    return 0;
}
