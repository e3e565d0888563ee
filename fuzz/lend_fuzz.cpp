// The messages of the service's local socket: what a reader takes does not depend on how the
// stream is split, it never holds more than one message's worth, and every message it takes
// encodes back to exactly the bytes it came from (the form has no slack), so that a peer's
// malformed bytes can only end the connection. The refusal rules: a line change is refused
// exactly where the frame writes a line register and the port does not allow it.

#include "FuzzSupport.h"
#include "LendProtocol.h"
#include "LendRules.h"

#include <algorithm>

using tkv::fuzz::Reader;
namespace lend = tkv::lend;

namespace {

ByteArray encodeAll(const std::vector<lend::Message> &messages)
{
    ByteArray bytes;
    for (const lend::Message &m : messages) {
        const ByteArray one = lend::encode(m);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

void checkReader(const ByteArray &stream, lend::Side from, Reader &cuts)
{
    lend::MessageReader whole(from);
    std::vector<lend::Message> wholeMessages;
    const bool wholeOk = whole.receive(stream.data(), stream.size(), wholeMessages);
    FUZZ_CHECK(wholeOk == !whole.broken() && (wholeOk || !whole.reason().empty()));
    FUZZ_CHECK(whole.held() < lend::LengthBytes + lend::MaxBodyBytes);

    lend::MessageReader split(from);
    std::vector<lend::Message> splitMessages;
    bool splitOk = true;
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min<std::size_t>(1 + cuts.byte() % 40, stream.size() - at);
        splitOk = split.receive(stream.data() + at, n, splitMessages);
        FUZZ_CHECK(split.held() < lend::LengthBytes + lend::MaxBodyBytes);
        at += n;
    }
    FUZZ_CHECK(splitOk == wholeOk && split.reason() == whole.reason());

    // The messages taken are the stream's first bytes, encoded again byte for byte.
    const ByteArray again = encodeAll(wholeMessages);
    FUZZ_CHECK(again == encodeAll(splitMessages));
    FUZZ_CHECK(again.size() <= stream.size());
    FUZZ_CHECK(std::equal(again.begin(), again.end(), stream.begin()));
    if (wholeOk)
        FUZZ_CHECK(again.size() + whole.held() == stream.size());
    for (const lend::Message &m : wholeMessages)
        FUZZ_CHECK(lend::senderOf(m) == from);
}

lend::Line lineFrom(Reader &in)
{
    lend::Line line;
    line.baud = 300u << (in.byte() % 10);
    line.dataBits = std::uint8_t(5 + in.byte() % 4);
    line.parity = lend::Parity(in.byte() % 5);
    line.stopBits = lend::StopBits(in.byte() % 3);
    return line;
}

void checkRules(Reader &in)
{
    lend::HeldPort port;
    port.name = "bus1";
    port.location = "/dev/ttyUSB0";
    port.line = lineFrom(in);
    port.allowLineChanges = in.flag();
    lend::Transact t;
    t.id = 7;
    t.port = in.flag() ? "bus1" : "bus2";
    t.line = in.flag() ? port.line : lineFrom(in);
    t.waitMs = 100;
    t.frame = in.bytes(1 + in.byte() % lend::MaxFrameBytes);
    if (t.frame.empty())
        t.frame.push_back(0);

    const std::vector<lend::RegisterWrite> writes = lend::lineWrites(t.frame);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const tkv::catalogue::Register *r = tkv::catalogue::tkv40().byAddress(writes[i].address);
        FUZZ_CHECK(r && tkv::catalogue::changesLine(*r) && writes[i].station == t.frame[0]);
        FUZZ_CHECK(i == 0 || writes[i - 1].address < writes[i].address);
    }
    const std::optional<lend::Refused> refusal = lend::refusalOf(t, {port});
    if (t.port != port.name)
        FUZZ_CHECK(refusal && refusal->reason == lend::Reason::NotLent);
    else if (t.line != port.line)
        FUZZ_CHECK(refusal && refusal->reason == lend::Reason::OtherLine);
    else
        FUZZ_CHECK(refusal.has_value() == (!writes.empty() && !port.allowLineChanges));
    if (refusal) {
        FUZZ_CHECK(refusal->id == t.id && !refusal->text.empty());
        // The refusal travels as it is.
        lend::MessageReader reader(lend::Side::Service);
        std::vector<lend::Message> out;
        const ByteArray bytes = lend::encode(*refusal);
        FUZZ_CHECK(reader.receive(bytes.data(), bytes.size(), out) && out.size() == 1);
    }
    // The transaction travels as it is.
    lend::MessageReader reader(lend::Side::Client);
    std::vector<lend::Message> out;
    const ByteArray bytes = lend::encode(t);
    FUZZ_CHECK(reader.receive(bytes.data(), bytes.size(), out) && out.size() == 1);
    const auto *back = std::get_if<lend::Transact>(&out[0]);
    FUZZ_CHECK(back && back->frame == t.frame && back->line == t.line && back->port == t.port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    const std::uint8_t control = in.byte();
    if (control % 3 == 2) {
        Reader rest(data + 1, size > 0 ? size - 1 : 0);
        checkRules(rest);
        return 0;
    }
    // The bytes after the control byte up to the middle are the stream, the rest how it is cut.
    const std::size_t half = size / 2;
    const ByteArray stream = half > 1 ? ByteArray(data + 1, data + half) : ByteArray();
    Reader cuts(data + half, size - half);
    checkReader(stream, control % 3 ? lend::Side::Service : lend::Side::Client, cuts);
    return 0;
}
