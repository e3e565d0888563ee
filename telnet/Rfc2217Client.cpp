/*
 * Separates a Telnet stream into serial data, replies to send and notices, and builds the RFC 2217
 * messages that set up the remote port. opening() marks its options as requested, and negotiate()
 * later matches the server's answers against those marks. receive() decodes byte by byte and keeps
 * its state between calls, so a command may be split across reads. Completed subnegotiations pass
 * through endSubnegotiation() to comPortMessage(). Nothing here does I/O: the caller sends what
 * opening(), command() and out.reply contain.
 */
#include "Rfc2217Client.h"

namespace tkv::telnet {

namespace {

// The options this client takes on its own side (WILL) and on the server's (DO).
bool localSupported(std::uint8_t option)
{
    return option == Option::Binary || option == Option::SuppressGoAhead
        || option == Option::ComPort;
}

// ComPort is supported on the client's side only, so a server that offers it with WILL is answered
// DONT.
bool remoteSupported(std::uint8_t option)
{
    return option == Option::Binary || option == Option::SuppressGoAhead;
}

void appendVerb(std::uint8_t verb, std::uint8_t option, Bytes &out)
{
    out.push_back(Command::IAC);
    out.push_back(verb);
    out.push_back(option);
}

// The length of the value that each of the server's COM-PORT-OPTION messages carries; -1 for
// the signature, whose text has any length, and -2 for a code that names no message.
int valueLength(std::uint8_t serverCode)
{
    // The subtraction is done in int, so a code below ServerOffset turns negative and ends in the
    // default case instead of wrapping onto a valid command.
    switch (serverCode - ComPort::ServerOffset) {
    case ComPort::Signature:
        return -1;
    case ComPort::SetBaudRate:
        return 4;
    case ComPort::SetDataSize:
    case ComPort::SetParity:
    case ComPort::SetStopSize:
    case ComPort::SetControl:
    case ComPort::NotifyLineState:
    case ComPort::NotifyModemState:
    case ComPort::SetLineStateMask:
    case ComPort::SetModemStateMask:
    case ComPort::PurgeData:
        return 1;
    case ComPort::FlowControlSuspend:
    case ComPort::FlowControlResume:
        return 0;
    default:
        return -2;
    }
}

// SET-PARITY values (RFC 2217, section 2): 1 none, 2 odd, 3 even, 4 mark, 5 space.
std::uint8_t parityValue(rtu::Parity parity)
{
    switch (parity) {
    case rtu::Parity::None:
        return 1;
    case rtu::Parity::Odd:
        return 2;
    case rtu::Parity::Even:
        return 3;
    case rtu::Parity::Mark:
        return 4;
    case rtu::Parity::Space:
        return 5;
    }
    // A value that matches no case is sent as no parity.
    return 1;
}

// SET-STOPSIZE values (RFC 2217, section 2): 1 one, 2 two, 3 one and a half stop bits.
std::uint8_t stopSizeValue(rtu::StopBits stopBits)
{
    switch (stopBits) {
    case rtu::StopBits::One:
        return 1;
    case rtu::StopBits::Two:
        return 2;
    case rtu::StopBits::OneAndHalf:
        return 3;
    }
    return 1;
}

} // namespace

Bytes Rfc2217Client::opening()
{
    Bytes out;
    for (std::uint8_t option : {Option::ComPort, Option::Binary, Option::SuppressGoAhead}) {
        // The mark has to be set before the answer is decoded: with the side still at No,
        // negotiate() would take the server's DO for a new request and send a second WILL.
        m_local[option] = Side::WantYes;
        appendVerb(Command::WILL, option, out);
    }
    for (std::uint8_t option : {Option::Binary, Option::SuppressGoAhead}) {
        m_remote[option] = Side::WantYes;
        appendVerb(Command::DO, option, out);
    }
    return out;
}

ComPortState Rfc2217Client::comPortState() const
{
    // m_gaveUp counts only while the answer is outstanding; a settled side speaks for itself.
    switch (m_local[Option::ComPort]) {
    case Side::Yes:
        return ComPortState::Accepted;
    case Side::WantYes:
        return m_gaveUp ? ComPortState::Refused : ComPortState::Requested;
    case Side::No:
        break;
    }
    return ComPortState::Refused;
}

void Rfc2217Client::giveUpComPort()
{
    // Still marked as asked for, so that a late DO is taken as the answer and not as a new
    // request; only comPortState() reads it as refused.
    m_gaveUp = true;
    // Recording the refusal as told keeps a late DONT from raising a notice, while a late DO still
    // differs from it and raises ComPortAccepted.
    m_told = comPortState();
}

// Returns false once the stream is broken, and keeps doing so for later bytes. What was decoded
// before the break stays in out.
bool Rfc2217Client::receive(const std::uint8_t *bytes, std::size_t count, Decoded &out)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        switch (m_state) {
        case State::Broken:
            return false;
        case State::Data:
            if (b == Command::IAC)
                m_state = State::Iac;
            else
                out.data.push_back(b);
            break;
        case State::Iac:
            // Data is the default successor, which ends escaped IACs and one-byte commands; the
            // branches that expect more bytes override it.
            m_state = State::Data;
            if (b == Command::IAC) {
                out.data.push_back(b);
            } else if (b >= Command::WILL) {
                // IAC was ruled out above, so this range holds WILL, WONT, DO and DONT. The verb
                // is kept in a member because the option byte may come with the next call.
                m_verb = b;
                m_state = State::Negotiation;
            } else if (b == Command::SB) {
                m_state = State::SubOption;
            } else if (b == Command::SE) {
                malformed("end of subnegotiation outside one", out);
            } else if (b < Command::SE) {
                malformed("IAC followed by " + std::to_string(b), out);
            }
            // NOP, data mark, break, interrupt, abort output, are-you-there, erase character,
            // erase line and go-ahead carry nothing for a serial line and are skipped.
            break;
        case State::Negotiation:
            m_state = State::Data;
            negotiate(m_verb, b, out);
            break;
        case State::SubOption:
            m_subOption = b;
            m_sub.clear();
            m_subLength = 0;
            m_state = State::SubData;
            break;
        case State::SubData:
            if (b == Command::IAC) {
                m_state = State::SubIac;
                break;
            }
            // The length counts on after storing stops. That bounds the memory a long
            // subnegotiation takes and still lets endSubnegotiation() tell that it was cut.
            if (m_subLength++ < MaxSubnegotiation)
                m_sub.push_back(b);
            break;
        case State::SubIac:
            if (b == Command::IAC) {
                // A doubled IAC stands for one value byte of 255, so it is stored and counted
                // once.
                if (m_subLength++ < MaxSubnegotiation)
                    m_sub.push_back(b);
                m_state = State::SubData;
            } else if (b == Command::SE) {
                m_state = State::Data;
                endSubnegotiation(out);
            } else {
                // After this the end of the subnegotiation is unknown, and going on could pass its
                // remaining bytes off as serial data.
                m_state = State::Broken;
                out.notices.push_back({Notice::Kind::Malformed, 0, 0,
                                       "subnegotiation broken by IAC " + std::to_string(b)
                                           + "; the stream cannot be followed any further"});
                return false;
            }
            break;
        }
    }
    return m_state != State::Broken;
}

// Applies one request or answer to the option's state and replies only when the state calls for
// it. For ComPort after opening(), DO moves WantYes to Yes without a reply; a later DONT moves Yes
// to No, sends WONT and raises ComPortRefused.
void Rfc2217Client::negotiate(std::uint8_t verb, std::uint8_t option, Decoded &out)
{
    // WILL and WONT speak of the server's side of the option, DO and DONT of ours.
    const bool aboutRemote = verb == Command::WILL || verb == Command::WONT;
    const bool enable = verb == Command::WILL || verb == Command::DO;
    Side &side = aboutRemote ? m_remote[option] : m_local[option];
    const bool supported = aboutRemote ? remoteSupported(option) : localSupported(option);
    const std::uint8_t agree = aboutRemote ? Command::DO : Command::WILL;
    const std::uint8_t refuse = aboutRemote ? Command::DONT : Command::WONT;
    const bool comPort = !aboutRemote && option == Option::ComPort;

    if (enable) {
        if (side == Side::WantYes) {
            // Nothing is sent back here: acknowledging an acknowledgement could keep both ends
            // answering each other forever.
            side = Side::Yes; // the answer to our own request
        } else if (side == Side::No) {
            if (supported) {
                side = Side::Yes;
                appendVerb(agree, option, out.reply);
            } else {
                // The side stays at No, so a repeated request is refused again.
                appendVerb(refuse, option, out.reply);
            }
        }
        // Already on: a request for the state it is in is not answered.
    } else {
        // Switching off is confirmed once. A DONT or WONT for a side already at No gets no reply,
        // which ends the exchange.
        if (side == Side::Yes) {
            side = Side::No;
            appendVerb(refuse, option, out.reply);
        } else if (side == Side::WantYes) {
            side = Side::No; // our request refused
        }
    }

    if (!comPort)
        return;
    // A settled answer overrides the earlier giving up, and with the flag cleared another
    // opening() reads as Requested again.
    if (side != Side::WantYes)
        m_gaveUp = false;
    const ComPortState now = comPortState();
    if (now == m_told || now == ComPortState::Requested)
        return;
    m_told = now;
    out.notices.push_back({now == ComPortState::Accepted ? Notice::Kind::ComPortAccepted
                                                         : Notice::Kind::ComPortRefused,
                           0,
                           0,
                           {}});
}

void Rfc2217Client::endSubnegotiation(Decoded &out)
{
    // m_sub holds only the first MaxSubnegotiation bytes by now, so parsing it would read a
    // truncated message. A length of exactly the maximum is still complete.
    if (m_subLength > MaxSubnegotiation) {
        malformed("subnegotiation of " + std::to_string(m_subLength) + " bytes skipped", out);
        return;
    }
    // Subnegotiations of options this client did not take on carry nothing for it.
    if (m_subOption == Option::ComPort)
        comPortMessage(out);
}

void Rfc2217Client::comPortMessage(Decoded &out)
{
    if (m_sub.empty()) {
        malformed("COM-PORT-OPTION subnegotiation without a command", out);
        return;
    }
    const std::uint8_t code = m_sub[0];
    const int length = valueLength(code);
    const std::size_t got = m_sub.size() - 1;
    if (length == -2) {
        malformed("unknown COM-PORT-OPTION command " + std::to_string(code), out);
        return;
    }
    // This check also protects the value loop below: at most four bytes get there, which fit the
    // 32-bit value.
    if (length >= 0 && got != std::size_t(length)) {
        malformed("COM-PORT-OPTION command " + std::to_string(code) + " with " + std::to_string(got)
                      + " value bytes instead of " + std::to_string(length),
                  out);
        return;
    }
    // Cannot wrap, since valueLength() returned -2 for codes below ServerOffset and those have
    // left already.
    const std::uint8_t command = std::uint8_t(code - ComPort::ServerOffset);
    std::uint32_t value = 0;
    // The value is big-endian: 00 00 25 80 gives 0x25 = 37, then 37 * 256 + 128 = 9600. A
    // signature has length -1, so its text is not folded into a number.
    for (std::size_t i = 1; i < m_sub.size() && length >= 0; ++i)
        value = (value << 8) | m_sub[i];

    switch (command) {
    case ComPort::Signature:
        if (got == 0) {
            // The server asks for ours (RFC 2217, section 2: a SIGNATURE without text).
            const std::string text = ClientSignature;
            const Bytes mine
                = Rfc2217Client::command(ComPort::Signature, Bytes(text.begin(), text.end()));
            out.reply.insert(out.reply.end(), mine.begin(), mine.end());
        } else {
            out.notices.push_back(
                {Notice::Kind::Signature, command, 0, std::string(m_sub.begin() + 1, m_sub.end())});
        }
        return;
    case ComPort::NotifyLineState:
        out.notices.push_back({Notice::Kind::LineState, command, value, {}});
        return;
    case ComPort::NotifyModemState:
        out.notices.push_back({Notice::Kind::ModemState, command, value, {}});
        return;
    case ComPort::FlowControlSuspend:
        out.notices.push_back({Notice::Kind::FlowSuspend, command, 0, {}});
        return;
    case ComPort::FlowControlResume:
        out.notices.push_back({Notice::Kind::FlowResume, command, 0, {}});
        return;
    // The server's answers to the set, mask and purge commands arrive here. RFC 2217 lets it
    // answer with the setting really in effect, so value may differ from the one requested.
    default:
        out.notices.push_back({Notice::Kind::ServerValue, command, value, {}});
        return;
    }
}

// Only records the problem and leaves m_state alone, so decoding goes on with the next byte.
void Rfc2217Client::malformed(const std::string &what, Decoded &out)
{
    out.notices.push_back({Notice::Kind::Malformed, 0, 0, what});
}

// Appends to out and doubles each byte of 255, so that the receiver does not read it as the start
// of a command: 01 FF 02 becomes 01 FF FF 02.
void Rfc2217Client::appendData(const std::uint8_t *bytes, std::size_t count, Bytes &out)
{
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == Command::IAC)
            out.push_back(Command::IAC);
    }
}

Bytes Rfc2217Client::command(std::uint8_t code, const Bytes &value)
{
    // The framing IACs must stay single to work as commands, so only the value goes through
    // appendData().
    Bytes out {Command::IAC, Command::SB, Option::ComPort, code};
    appendData(value.data(), value.size(), out);
    out.push_back(Command::IAC);
    out.push_back(Command::SE);
    return out;
}

Bytes Rfc2217Client::lineSettings(const rtu::LineSettings &settings)
{
    const auto rate = std::uint32_t(settings.baud);
    // The rate goes out high byte first, whatever the host's byte order: 115200 is 0x0001C200 and
    // is sent as 00 01 C2 00.
    Bytes out = command(ComPort::SetBaudRate,
                        {std::uint8_t(rate >> 24), std::uint8_t(rate >> 16),
                         std::uint8_t(rate >> 8), std::uint8_t(rate)});
    // Each setting is a complete message of its own, joined into one buffer behind the rate, so
    // the server's answers come back as separate ServerValue notices.
    for (const Bytes &part : {command(ComPort::SetDataSize, {std::uint8_t(settings.dataBits)}),
                              command(ComPort::SetParity, {parityValue(settings.parity)}),
                              command(ComPort::SetStopSize, {stopSizeValue(settings.stopBits)})})
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Rfc2217Client::control(Control value)
{
    // The enumerator's number is sent as it is, so the values of Control must be the protocol's
    // own SET-CONTROL codes.
    return command(ComPort::SetControl, {std::uint8_t(value)});
}

} // namespace tkv::telnet
