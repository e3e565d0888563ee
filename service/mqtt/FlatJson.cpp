/*
 * Parses one flat JSON object in a single pass over the text. A Reader keeps a cursor that its
 * small methods move forward, and read() calls them in the grammar's order: key, colon, value,
 * comma or closing brace. The methods that read a key or a value return false after setting
 * m_fault and leave the cursor at or near the trouble; read() then turns both into the fault and
 * faultAt of the result. A Reader serves one text, because the cursor is never set back to the
 * start.
 */
#include "FlatJson.h"

#include <cstdint>

namespace tkv::service::mqtt {

namespace {

class Reader
{
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    { }

    FlatObject read()
    {
        FlatObject out;
        skipSpace();
        if (!take('{'))
            return fail(out, "expected a JSON object such as {\"offset\": -0.3}");
        skipSpace();
        if (!take('}')) {
            // A comma commits to another member, so {"a": 1,} fails at the closing brace with
            // "expected a key in double quotes".
            do {
                FlatMember m;
                skipSpace();
                if (peek() != '"')
                    return fail(out, "expected a key in double quotes");
                if (!readString(m.key))
                    return fail(out, m_fault);
                skipSpace();
                if (!take(':'))
                    return fail(out, "expected ':' after the key");
                skipSpace();
                if (!readValue(m))
                    return fail(out, m_fault);
                out.members.push_back(std::move(m));
                skipSpace();
            } while (take(','));
            if (!take('}'))
                return fail(out, "expected ',' or '}' after a value");
        }
        skipSpace();
        if (m_at != m_text.size())
            return fail(out, "expected nothing after the object");
        return out;
    }

private:
    FlatObject &fail(FlatObject &out, const std::string &what)
    {
        // Members read before the fault are dropped, so the caller cannot act on half an object.
        out.members.clear();
        out.fault = what;
        out.faultAt = m_at;
        return out;
    }

    // Past the end it gives '\0', which matches no token, so callers may compare without a bounds
    // check.
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    bool atEnd() const { return m_at >= m_text.size(); }
    bool take(char c)
    {
        if (atEnd() || m_text[m_at] != c)
            return false;
        ++m_at;
        return true;
    }
    void skipSpace()
    {
        while (!atEnd()
               && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n'
                   || m_text[m_at] == '\r'))
            ++m_at;
    }
    bool word(std::string_view w)
    {
        // substr shortens at the end of the text, so a cut-off word simply differs and the cursor
        // stays put.
        if (m_text.substr(m_at, w.size()) != w)
            return false;
        m_at += w.size();
        return true;
    }

    bool readValue(FlatMember &m)
    {
        const char c = peek();
        if (c == '"') {
            m.kind = FlatMember::Kind::String;
            return readString(m.text);
        }
        if (c == '{' || c == '[') {
            m_fault = "the value of \"" + m.key + "\" is " + (c == '{' ? "an object" : "a list")
                + ": a set takes numbers, texts, true or false";
            return false;
        }
        if (word("true")) {
            m.kind = FlatMember::Kind::True;
            return true;
        }
        if (word("false")) {
            m.kind = FlatMember::Kind::False;
            return true;
        }
        if (word("null")) {
            m.kind = FlatMember::Kind::Null;
            return true;
        }
        // Whatever is left must be a number; other text, such as a bare word, gets readNumber's
        // general fault.
        m.kind = FlatMember::Kind::Number;
        return readNumber(m.text);
    }

    bool digits()
    {
        const std::size_t from = m_at;
        while (!atEnd() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
            ++m_at;
        return m_at > from;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool readNumber(std::string &out)
    {
        const std::size_t from = m_at;
        // Set beforehand as the fault for a missing integer part; the later checks replace it, and
        // on success nobody reads it.
        m_fault = "expected a value: a number, a text in double quotes, true, false or null";
        take('-');
        // A leading zero must stand alone: 0.3 goes on to the point, while 01 stops at the 1.
        if (take('0')) {
            if (!atEnd() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
                return (m_fault = "expected a number without leading zeros", false);
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits())
            return (m_fault = "expected digits after the decimal point", false);
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!digits())
                return (m_fault = "expected digits in the exponent", false);
        }
        // Kept as written, so -0.3 reaches the caller without a trip through binary floating
        // point.
        out.assign(m_text.substr(from, m_at - from));
        return true;
    }

    static void appendUtf8(std::string &out, std::uint32_t cp)
    {
        // The lead byte carries the sequence's length and the top bits, each further byte six
        // more: U+00E9 becomes C3 A9.
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    bool hex4(std::uint32_t &unit)
    {
        unit = 0;
        // The cursor moves only past good digits, so a fault points at the first bad one.
        for (int i = 0; i < 4; ++i, ++m_at) {
            const char c = peek();
            unit <<= 4;
            if (c >= '0' && c <= '9')
                unit |= std::uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                unit |= std::uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                unit |= std::uint32_t(c - 'A' + 10);
            else
                return (m_fault = "expected four hexadecimal digits after \\u", false);
        }
        return true;
    }

    bool readEscape(std::string &out)
    {
        const char c = peek();
        ++m_at;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            // Steps back so that the fault points at the unknown letter, or at the end of the text
            // if it stops after the backslash.
            --m_at;
            return (m_fault = "expected a known escape (\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u)",
                    false);
        }
        std::uint32_t unit = 0;
        if (!hex4(unit))
            return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return (m_fault = "a low surrogate escape without its high one", false);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return (m_fault = "expected a high surrogate followed by its low one", false);
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is
            // U+1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, unit);
        return true;
    }

    // One UTF-8 sequence of the text, shortest form, no surrogates, at most U+10FFFF.
    bool copyUtf8(std::string &out)
    {
        // Unsigned, because char may be signed and a byte such as 0xC3 would then compare as
        // negative.
        const auto byte = [this](std::size_t i) { return std::uint8_t(m_text[i]); };
        const std::uint8_t lead = byte(m_at);
        int length = 0;
        std::uint32_t cp = 0;
        // C0 and C1 could start only overlong forms and F5 upwards only values past U+10FFFF, so
        // they are refused as leads, and two-byte sequences need no overlong check later.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
        } else {
            return (m_fault = "expected valid UTF-8", false);
        }
        if (m_at + std::size_t(length) > m_text.size())
            return (m_fault = "expected valid UTF-8", false);
        for (int i = 1; i < length; ++i) {
            const std::uint8_t b = byte(m_at + std::size_t(i));
            if ((b & 0xC0) != 0x80)
                return (m_fault = "expected valid UTF-8", false);
            cp = (cp << 6) | (b & 0x3F);
        }
        // E0 80 80 would decode to 0 and F4 90 80 80 to 0x110000; both have allowed leads, so only
        // the finished value shows the fault.
        const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
        if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return (m_fault = "expected valid UTF-8", false);
        out.append(m_text.substr(m_at, std::size_t(length)));
        m_at += std::size_t(length);
        return true;
    }

    // The cursor must stand on the opening quote; both callers have looked at it first. Decoded
    // text is appended to out, which is a fresh member's empty string.
    bool readString(std::string &out)
    {
        ++m_at; // the opening quote
        while (true) {
            if (atEnd())
                return (m_fault = "expected the closing double quote", false);
            const auto c = std::uint8_t(m_text[m_at]);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20)
                return (m_fault = "expected a control character escaped (\\n, \\u0001)", false);
            if (c == '\\') {
                ++m_at;
                if (!readEscape(out))
                    return false;
            } else if (c < 0x80) {
                out += char(c);
                ++m_at;
            } else if (!copyUtf8(out)) {
                return false;
            }
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::string m_fault;
};

} // namespace

FlatObject readFlatObject(std::string_view text)
{
    return Reader(text).read();
}

} // namespace tkv::service::mqtt
