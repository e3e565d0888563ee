/*
 * Gathers the bytes of one reply, separates an echoed copy of the request from the reply behind
 * it, and judges the outcome. Each take() before completion runs decide(), which lets placeCopy()
 * settle the front of m_bytes and then applies the length rule. m_skip marks where the reply
 * begins: placeCopy() sets it, decide() measures from it and judge() cuts there before calling
 * judgeReply().
 */
#include "ReplyReader.h"

#include <algorithm>

namespace tkv::rtu {

namespace {

bool startsWith(const ByteArray &bytes, const ByteArray &prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// True while bytes could still become a copy of request.
bool prefixOf(const ByteArray &bytes, const ByteArray &request)
{
    // Strictly shorter, so a whole copy is left to startsWith(); no bytes at all also count as a
    // possible start.
    return bytes.size() < request.size() && std::equal(bytes.begin(), bytes.end(), request.begin());
}

bool isGatewayException(std::uint8_t code)
{
    return code == exception::GatewayPathUnavailable || code == exception::GatewayTargetFailed;
}

} // namespace

// The later members are computed from m_request, not from the moved-from parameter, so m_request
// must stay declared before them.
ReplyReader::ReplyReader(ByteArray request, Echo echo)
    : m_request(std::move(request))
    , m_echo(echo)
    , m_expected(expectedReplyBytes(m_request))
    , m_replyIsItsCopy(m_request.size() >= 2 && m_request[1] == function::WriteSingleRegister)
{ }

bool ReplyReader::take(const std::uint8_t *bytes, std::size_t count)
{
    m_received.insert(m_received.end(), bytes, bytes + count);
    if (!m_complete) {
        m_bytes.insert(m_bytes.end(), bytes, bytes + count);
        m_complete = decide();
    }
    return m_complete;
}

std::optional<bool> ReplyReader::placeCopy()
{
    if (m_echo == Echo::Never) {
        // A read's copy is no reply: the verdict is the echo, and what follows it is read as a
        // reply would be only so that it does not stay on the line.
        if (m_replyIsItsCopy)
            return std::nullopt;
        // Waiting here holds back the length rule: a read of one register is 8 bytes long but its
        // reply 7, so the first 7 bytes of a copy would otherwise pass for the reply.
        if (prefixOf(m_bytes, m_request))
            return false;
        if (!startsWith(m_bytes, m_request))
            return std::nullopt;
        m_skip = m_request.size();
        m_copyWhenNever = true;
        return std::nullopt;
    }
    if (prefixOf(m_bytes, m_request))
        return false;
    if (!startsWith(m_bytes, m_request))
        return std::nullopt;
    m_skip = m_request.size();
    // With a known echo a write is complete only after two copies, 8 bytes of echo and 8 of reply.
    if (!m_replyIsItsCopy || m_echo == Echo::Always)
        return std::nullopt;
    if (m_echo == Echo::NotSeen) {
        // The copy is the write's reply.
        m_skip = 0;
        m_bytes.resize(m_request.size());
        return true;
    }
    // Unknown: the copy is the echo when more bytes follow it, else the reply (see judge()).
    if (m_bytes.size() == m_request.size())
        return false;
    return std::nullopt;
}

bool ReplyReader::decide()
{
    if (m_skip == 0) {
        if (const auto decided = placeCopy())
            return *decided;
    }
    const std::size_t bodySize = m_bytes.size() - std::min(m_skip, m_bytes.size());
    const bool exceptionStart
        = bodySize >= 2 && (m_bytes[m_skip + 1] & function::ExceptionFlag) != 0;
    // Tested before the expected length, since an exception ends after 5 bytes even where a read
    // of ten registers would bring 25, and also where no length is known.
    if (exceptionStart && bodySize >= ExceptionReplyBytes) {
        m_bytes.resize(m_skip + ExceptionReplyBytes);
        return true;
    }
    if (m_expected && bodySize >= *m_expected) {
        // Cutting off surplus bytes matters because judgeReply() accepts only the exact length.
        m_bytes.resize(m_skip + *m_expected);
        return true;
    }
    return false;
}

ByteArray ReplyReader::body(std::size_t skip) const
{
    return ByteArray(m_bytes.begin() + std::ptrdiff_t(std::min(skip, m_bytes.size())),
                     m_bytes.end());
}

ReplyJudged ReplyReader::judge() const
{
    std::size_t skip = m_skip;
    // Nothing followed a write's copy, so it counts as the reply. Only the local skip changes; the
    // reader can still take more bytes.
    if (!m_complete && skip > 0 && !replyStarted() && m_replyIsItsCopy && m_echo == Echo::Unknown)
        skip = 0;
    ReplyJudged j;
    if (m_copyWhenNever) {
        j.verdict = Verdict::Echo;
        j.reply = m_request;
        return j;
    }
    j.reply = body(skip);
    j.echoSkipped = skip > 0;
    // judgeReply() would call an empty reply a time-out; after a skipped echo the verdict is the
    // echo instead.
    j.verdict = j.reply.empty() && j.echoSkipped ? Verdict::Echo : judgeReply(m_request, j.reply);
    if (j.verdict == Verdict::Exception) {
        const std::uint8_t code = exceptionCode(j.reply).value_or(0);
        if (isGatewayException(code)) {
            j.verdict = Verdict::Timeout;
            j.gatewayException = code;
        }
    }
    // Other verdicts leave echoSeen unset, a gateway's time-out included, since the verdict has
    // been changed by now.
    if (!j.reply.empty() && (j.verdict == Verdict::Ok || j.verdict == Verdict::Exception))
        j.echoSeen = j.echoSkipped;
    return j;
}

} // namespace tkv::rtu
