/*
 * Turns messages into length-prefixed frames and back, with numbers sent high byte first. On the
 * way out, encode picks a branch for the message and a Writer builds the frame. On the way in,
 * MessageReader gathers frames from pieces of any size, and decodeBody reads each through Fields,
 * which remembers the first problem so that the branches of decodeFields need not test every read.
 * A message is handed on only when no problem was noted. Each layout stands twice, in encode and
 * in decodeFields, and the two must change together.
 */
#include "LendProtocol.h"

#include <algorithm>

namespace tkv::lend {

namespace {

// These numbers travel as the first byte of each body, so changing one breaks the exchange with a
// peer built on the old value.
enum Type : std::uint8_t {
    HelloType = 1,
    WelcomeType = 2,
    ListPortsType = 3,
    PortType = 4,
    PortsEndType = 5,
    TransactType = 6,
    CancelType = 7,
    StartedType = 8,
    ReceivedType = 9,
    DoneType = 10,
    RefusedType = 11,
};

// Port flags.
constexpr std::uint8_t NetworkFlag = 1;
// Flags are single bits. A new one must also join the mask in decodeFields, which refuses a port
// with bits it does not know.
constexpr std::uint8_t AllowLineChangesFlag = 2;

// Builds one frame and is then spent, because finish moves the buffer out.
class Writer
{
public:
    // The two zeros hold the place of the length, which is known only in finish.
    explicit Writer(std::uint8_t type) { m_bytes = {0, 0, type}; }

    void u8(std::uint8_t v) { m_bytes.push_back(v); }
    void u16(std::uint16_t v)
    {
        u8(std::uint8_t(v >> 8));
        u8(std::uint8_t(v & 0xFF));
    }
    void u32(std::uint32_t v)
    {
        u16(std::uint16_t(v >> 16));
        u16(std::uint16_t(v & 0xFFFF));
    }
    void text(const std::string &s, std::size_t most = MaxTextBytes)
    {
        // A longer string is cut without notice. The length goes out as one byte, so most must not
        // exceed 255.
        const std::size_t n = std::min(s.size(), most);
        u8(std::uint8_t(n));
        m_bytes.insert(m_bytes.end(), s.begin(), s.begin() + std::ptrdiff_t(n));
    }
    void run(const ByteArray &b, std::size_t most)
    {
        // Cut like text, but with a two-byte length. An empty run is written as length 0, which
        // Fields::run refuses at the other end.
        const std::size_t n = std::min(b.size(), most);
        u16(std::uint16_t(n));
        m_bytes.insert(m_bytes.end(), b.begin(), b.begin() + std::ptrdiff_t(n));
    }
    void line(const Line &l)
    {
        u32(l.baud);
        u8(l.dataBits);
        u8(std::uint8_t(l.parity));
        u8(std::uint8_t(l.stopBits));
    }
    ByteArray finish()
    {
        // The length counts the type byte but not itself. A Cancel has a body of 1 + 4 = 5 bytes,
        // so its frame starts 00 05 07 and is 7 bytes long.
        const std::size_t body = m_bytes.size() - LengthBytes;
        m_bytes[0] = std::uint8_t(body >> 8);
        m_bytes[1] = std::uint8_t(body & 0xFF);
        return std::move(m_bytes);
    }

private:
    ByteArray m_bytes;
};

// Reads the fields of one body; the first field that does not fit sets the problem, and every
// later read gives zeros.
class Fields
{
public:
    // The bytes are not copied, so they must outlive this object; text and run return copies that
    // do not depend on them.
    Fields(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    { }

    bool ok() const { return m_problem.empty(); }
    const std::string &problem() const { return m_problem; }
    void fail(const std::string &why)
    {
        if (m_problem.empty())
            m_problem = why;
    }

    std::uint8_t u8()
    {
        if (!take(1))
            return 0;
        // take has already moved m_at past the byte, so it lies just behind. text and run step
        // back by n for the same reason.
        return m_data[m_at - 1];
    }
    std::uint16_t u16()
    {
        // Read in a statement of its own: within one expression the two u8 calls could run in
        // either order and swap the bytes.
        const std::uint16_t high = u8();
        return std::uint16_t(high << 8 | u8());
    }
    std::uint32_t u32()
    {
        const std::uint32_t high = u16();
        return high << 16 | u16();
    }
    std::string text(const char *what, std::size_t most)
    {
        const std::size_t n = u8();
        // Tested before take, so that an excessive length is reported as such and not as a message
        // cut short.
        if (n > most) {
            fail(std::string(what) + " of " + std::to_string(n) + " bytes (at most "
                 + std::to_string(most) + ")");
            return {};
        }
        if (!take(n))
            return {};
        std::string s(reinterpret_cast<const char *>(m_data + m_at - n), n);
        // A NUL would end the text early wherever it is used as a C string.
        if (s.find('\0') != std::string::npos)
            fail(std::string(what) + " holds a NUL");
        return s;
    }
    ByteArray run(const char *what, std::size_t most)
    {
        const std::size_t n = u16();
        // Unlike a text, a run must hold at least one byte, so a request without a frame or a
        // Received without bytes is refused.
        if (n == 0 || n > most) {
            fail(std::string(what) + " of " + std::to_string(n) + " bytes (1 to "
                 + std::to_string(most) + ")");
            return {};
        }
        if (!take(n))
            return {};
        return ByteArray(m_data + m_at - n, m_data + m_at);
    }
    Line line()
    {
        Line l;
        l.baud = u32();
        l.dataBits = u8();
        const std::uint8_t parity = u8();
        const std::uint8_t stop = u8();
        // After a short read the fields are zeros, and judging them would tell nothing more.
        if (!ok())
            return l;
        if (l.baud == 0 || l.baud > MaxBaud)
            fail("rate " + std::to_string(l.baud));
        else if (l.dataBits < 5 || l.dataBits > 8)
            fail("data bits " + std::to_string(l.dataBits));
        else if (parity > std::uint8_t(Parity::Space))
            fail("parity " + std::to_string(parity));
        else if (stop > std::uint8_t(StopBits::Two))
            fail("stop bits " + std::to_string(stop));
        // The casts run even when a check above failed. The value may then be outside the enum,
        // but the noted problem makes decodeBody drop the message.
        l.parity = Parity(parity);
        l.stopBits = StopBits(stop);
        return l;
    }
    // The body ends here.
    void end()
    {
        // Leftover bytes are an error, not an extension to skip: a message without fields, such as
        // ListPorts, must be its type byte alone.
        if (ok() && m_at != m_size)
            fail(std::to_string(m_size - m_at) + " bytes after the message");
    }

private:
    bool take(std::size_t n)
    {
        if (!ok())
            return false;
        // m_at never passes m_size, so this subtraction cannot wrap, whereas m_at + n might. A u32
        // with three bytes left takes those three and fails at the fourth.
        if (m_size - m_at < n) {
            fail("message cut short");
            return false;
        }
        m_at += n;
        return true;
    }

    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    std::string m_problem;
};

bool validName(const std::string &name)
{
    // all_of is true for an empty range, so the empty name needs its own test.
    if (name.empty())
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        // Plain ASCII ranges give the same answer under every locale, which the character classes
        // of the C library do not promise.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '-' || c == '_';
    });
}

std::string portName(Fields &f)
{
    std::string name = f.text("port name", MaxNameBytes);
    if (f.ok() && !validName(name))
        f.fail("port name '" + name + "' is not letters, digits, '-' and '_'");
    return name;
}

// Fields are read in wire order, one statement each. The result is empty only for an unknown type;
// after other problems it still holds a message, so the caller must ask f.ok() before using it.
std::optional<Message> decodeFields(std::uint8_t type, Fields &f)
{
    switch (type) {
    case HelloType: {
        const std::uint32_t magic = f.u32();
        Hello m;
        m.lowest = f.u16();
        m.highest = f.u16();
        if (f.ok() && magic != Magic)
            f.fail("no TKVL at the start of the greeting");
        // Versions start at 1 and the range may hold just one: 1 to 1 passes, 0 to 1 and 2 to 1 do
        // not.
        if (f.ok() && (m.lowest == 0 || m.lowest > m.highest))
            f.fail("versions " + std::to_string(m.lowest) + " to " + std::to_string(m.highest));
        return m;
    }
    case WelcomeType: {
        Welcome m;
        m.version = f.u16();
        return m;
    }
    case ListPortsType:
        return ListPorts {};
    case PortType: {
        Port m;
        m.port.name = portName(f);
        m.port.location = f.text("location", MaxTextBytes);
        const std::uint8_t flags = f.u8();
        m.port.network = flags & NetworkFlag;
        m.port.allowLineChanges = flags & AllowLineChangesFlag;
        m.port.line = f.line();
        if (f.ok() && m.port.location.empty())
            f.fail("port without a location");
        // With the two known bits, flags of 0 to 3 pass and 4 is refused.
        if (f.ok() && (flags & ~(NetworkFlag | AllowLineChangesFlag)))
            f.fail("port flags " + std::to_string(flags));
        return m;
    }
    case PortsEndType:
        return PortsEnd {};
    case TransactType: {
        Transact m;
        m.id = f.u32();
        m.port = portName(f);
        m.line = f.line();
        m.waitMs = f.u32();
        m.frame = f.run("frame", MaxFrameBytes);
        if (f.ok() && (m.waitMs == 0 || m.waitMs > MaxWaitMs))
            f.fail("wait of " + std::to_string(m.waitMs) + " ms (1 to " + std::to_string(MaxWaitMs)
                   + ")");
        return m;
    }
    case CancelType:
        return Cancel {f.u32()};
    case StartedType:
        return Started {f.u32()};
    case ReceivedType: {
        Received m;
        m.id = f.u32();
        m.bytes = f.run("received bytes", MaxReceivedBytes);
        return m;
    }
    case DoneType:
        return Done {f.u32()};
    case RefusedType: {
        Refused m;
        m.id = f.u32();
        const std::uint8_t reason = f.u8();
        m.text = f.text("reason", MaxTextBytes);
        // The check takes the reasons to be numbered without gaps from Version to LineLost. A
        // reason added outside these bounds would be refused until they are moved.
        if (f.ok()
            && (reason < std::uint8_t(Reason::Version) || reason > std::uint8_t(Reason::LineLost)))
            f.fail("reason " + std::to_string(reason));
        m.reason = Reason(reason);
        return m;
    }
    default:
        f.fail("type " + std::to_string(type));
        return std::nullopt;
    }
}

} // namespace

std::string lineText(const Line &line)
{
    // The letters are indexed by the enum's value, so they must stay in the order of Parity, as
    // the stops must in that of StopBits. A line of 9600 bit/s, eight data bits, no parity and one
    // stop bit reads "9600 8N1".
    static const char parities[] = {'N', 'O', 'E', 'M', 'S'};
    static const char *const stops[] = {"1", "1.5", "2"};
    const auto parity = std::size_t(line.parity);
    const auto stop = std::size_t(line.stopBits);
    return std::to_string(line.baud) + ' ' + std::to_string(line.dataBits)
        + (parity < sizeof parities ? parities[parity] : '?') + (stop < 3 ? stops[stop] : "?");
}

const char *reasonName(Reason reason)
{
    switch (reason) {
    case Reason::Version:
        return "version";
    case Reason::NotPermitted:
        return "not permitted";
    case Reason::NotLent:
        return "not lent";
    case Reason::OtherLine:
        return "other line";
    case Reason::LineChange:
        return "line change";
    case Reason::Busy:
        return "busy";
    case Reason::LineLost:
        return "line lost";
    }
    // Reached only by a value outside the listed reasons. The switch has no default, so a compiler
    // can warn when a new reason lacks its name.
    return "?";
}

Side senderOf(const Message &message)
{
    // Whatever is not listed counts as the service's. A new client message must be added here, or
    // decodeBody refuses it when it comes from a client.
    if (std::holds_alternative<Hello>(message) || std::holds_alternative<ListPorts>(message)
        || std::holds_alternative<Transact>(message) || std::holds_alternative<Cancel>(message))
        return Side::Client;
    return Side::Service;
}

ByteArray encode(const Message &message)
{
    // One overload for each message: a type added to Message without one does not compile.
    struct Encoder
    {
        ByteArray operator()(const Hello &m) const
        {
            Writer w(HelloType);
            w.u32(Magic);
            w.u16(m.lowest);
            w.u16(m.highest);
            return w.finish();
        }
        ByteArray operator()(const Welcome &m) const
        {
            Writer w(WelcomeType);
            w.u16(m.version);
            return w.finish();
        }
        ByteArray operator()(const ListPorts &) const { return Writer(ListPortsType).finish(); }
        ByteArray operator()(const Port &m) const
        {
            Writer w(PortType);
            w.text(m.port.name, MaxNameBytes);
            w.text(m.port.location);
            w.u8(std::uint8_t((m.port.network ? NetworkFlag : 0)
                              | (m.port.allowLineChanges ? AllowLineChangesFlag : 0)));
            w.line(m.port.line);
            return w.finish();
        }
        ByteArray operator()(const PortsEnd &) const { return Writer(PortsEndType).finish(); }
        ByteArray operator()(const Transact &m) const
        {
            Writer w(TransactType);
            w.u32(m.id);
            w.text(m.port, MaxNameBytes);
            w.line(m.line);
            w.u32(m.waitMs);
            w.run(m.frame, MaxFrameBytes);
            return w.finish();
        }
        ByteArray operator()(const Cancel &m) const { return id(CancelType, m.id); }
        ByteArray operator()(const Started &m) const { return id(StartedType, m.id); }
        ByteArray operator()(const Received &m) const
        {
            Writer w(ReceivedType);
            w.u32(m.id);
            w.run(m.bytes, MaxReceivedBytes);
            return w.finish();
        }
        ByteArray operator()(const Done &m) const { return id(DoneType, m.id); }
        ByteArray operator()(const Refused &m) const
        {
            Writer w(RefusedType);
            w.u32(m.id);
            w.u8(std::uint8_t(m.reason));
            w.text(m.text);
            return w.finish();
        }

        // The shared layout of the messages that carry nothing but an id.
        static ByteArray id(std::uint8_t type, std::uint32_t id)
        {
            Writer w(type);
            w.u32(id);
            return w.finish();
        }
    };
    return std::visit(Encoder {}, message);
}

Decoded decodeBody(const std::uint8_t *body, std::size_t size, Side from)
{
    Decoded d;
    if (size == 0) {
        d.problem = "empty message";
        return d;
    }
    Fields f(body + 1, size - 1);
    std::optional<Message> message = decodeFields(body[0], f);
    f.end();
    // f.ok() comes first for a reason: for an unknown type message is empty and must not be
    // dereferenced, and decodeFields has then noted a problem.
    if (f.ok() && senderOf(*message) != from)
        f.fail("type " + std::to_string(body[0]) + " is not the "
               + (from == Side::Client ? "client's" : "service's"));
    if (!f.ok()) {
        d.problem = f.problem();
        return d;
    }
    d.message = std::move(message);
    return d;
}

// Bytes may come in any split: a part of a frame waits in m_partial for the next call. On false,
// out still holds the messages that were complete before the bad one.
bool MessageReader::receive(const std::uint8_t *bytes, std::size_t count, std::vector<Message> &out)
{
    std::size_t at = 0;
    while (!broken() && at < count) {
        // Take what completes the length, then what completes the body.
        const std::size_t want = m_partial.size() < LengthBytes
            ? LengthBytes
            : LengthBytes + (std::size_t(m_partial[0]) << 8 | m_partial[1]);
        // Never more than one frame's need is taken. With 4 bytes of a 7-byte frame held and 10
        // new ones, 3 complete it and the other 7 begin the next round.
        const std::size_t n = std::min(want - m_partial.size(), count - at);
        m_partial.insert(m_partial.end(), bytes + at, bytes + at + n);
        at += n;
        if (m_partial.size() == LengthBytes) {
            const std::size_t body = std::size_t(m_partial[0]) << 8 | m_partial[1];
            // Judged as soon as the length is whole, so a body that is too long is never gathered.
            // Refusing 0 also means that a frame always grows past its length bytes.
            if (body == 0 || body > MaxBodyBytes)
                m_reason = "length " + std::to_string(body) + " (1 to "
                    + std::to_string(MaxBodyBytes) + ")";
            continue;
        }
        if (m_partial.size() < want)
            continue;
        Decoded d
            = decodeBody(m_partial.data() + LengthBytes, m_partial.size() - LengthBytes, m_from);
        // The decoded message has its own copies of texts and bytes, so the buffer can be emptied
        // for the next frame.
        m_partial.clear();
        if (!d.message)
            m_reason = d.problem;
        else
            out.push_back(std::move(*d.message));
    }
    if (broken())
        m_partial.clear();
    return !broken();
}

} // namespace tkv::lend
