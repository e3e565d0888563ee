#include "client/snapshot/JsonKeys.h"

#include <set>
#include <vector>

namespace tkv::client {

namespace {

// An object or array the scan is inside. The place of a duplicate is built from the stack only
// when one is found, so that deep nesting costs a frame each and not a path each.
struct Frame
{
    bool object = false;
    std::set<std::u16string> keys; // an object's keys so far
    std::u16string lastKey; // the key whose value is being read
    std::size_t index = 0; // an array's element being read
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf16(std::u16string &to, char32_t cp)
{
    if (cp < 0x10000) {
        to += char16_t(cp);
        return;
    }
    cp -= 0x10000;
    to += char16_t(0xD800 + (cp >> 10));
    to += char16_t(0xDC00 + (cp & 0x3FF));
}

class Scanner
{
public:
    explicit Scanner(std::string_view text)
        : m_text(text)
    { }

    JsonKeyScan run();

private:
    bool fail(const std::string &what)
    {
        m_result.fault = what;
        m_result.faultAt = m_at;
        return false;
    }
    bool atEnd() const { return m_at >= m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text[m_at]; }
    void skipSpace()
    {
        while (!atEnd() && isSpace(m_text[m_at]))
            ++m_at;
    }
    bool value(bool &opened);
    bool string(std::u16string *key);
    bool escape(std::u16string *key);
    bool utf8(std::u16string *key);
    bool number();
    bool word(std::string_view w);
    bool key();
    bool afterValue(bool &done);
    std::u16string placeOfTop() const;

    std::string_view m_text;
    std::size_t m_at = 0;
    std::vector<Frame> m_stack;
    JsonKeyScan m_result;
};

JsonKeyScan Scanner::run()
{
    if (m_text.substr(0, 3) == "\xEF\xBB\xBF")
        m_at = 3;
    for (;;) {
        bool opened = false;
        if (!value(opened))
            return m_result;
        if (opened)
            continue;
        bool done = false;
        if (!afterValue(done))
            return m_result;
        if (done) {
            m_result.wellFormed = true;
            return m_result;
        }
    }
}

// Reads the value at the current place. For an object or array that is not empty, opened is set
// and the scan goes on at its first member or element.
bool Scanner::value(bool &opened)
{
    skipSpace();
    if (atEnd())
        return fail("the text ends where a value belongs");
    const char c = m_text[m_at];
    if (c == '{' || c == '[') {
        ++m_at;
        skipSpace();
        if (peek() == (c == '{' ? '}' : ']')) {
            ++m_at;
            return true;
        }
        Frame f;
        f.object = c == '{';
        m_stack.push_back(std::move(f));
        opened = true;
        return !m_stack.back().object || key();
    }
    if (c == '"')
        return string(nullptr);
    if (c == '-' || isDigit(c))
        return number();
    if (c == 't')
        return word("true");
    if (c == 'f')
        return word("false");
    if (c == 'n')
        return word("null");
    return fail("not a JSON value");
}

// After a value: the comma and what follows it, or the ends of the objects and arrays it closes.
// done: the top value ended, and nothing but space follows.
bool Scanner::afterValue(bool &done)
{
    for (;;) {
        skipSpace();
        if (m_stack.empty()) {
            if (!atEnd())
                return fail("more after the end of the JSON");
            done = true;
            return true;
        }
        Frame &f = m_stack.back();
        if (atEnd())
            return fail(f.object ? "the text ends inside an object"
                                 : "the text ends inside an array");
        const char c = m_text[m_at];
        if (c == ',') {
            ++m_at;
            if (!f.object) {
                ++f.index;
                return true;
            }
            skipSpace();
            return key();
        }
        if (c != (f.object ? '}' : ']'))
            return fail(f.object ? "neither , nor } after a member"
                                 : "neither , nor ] after an element");
        ++m_at;
        m_stack.pop_back();
    }
}

// A member's key and its colon, in the object on top of the stack.
bool Scanner::key()
{
    if (peek() != '"')
        return fail("a member without a key in quotes");
    std::u16string k;
    if (!string(&k))
        return false;
    Frame &f = m_stack.back();
    ++m_result.members;
    if (!f.keys.insert(k).second && !m_result.duplicate) {
        m_result.duplicate = k;
        m_result.duplicateIn = placeOfTop();
    }
    f.lastKey = std::move(k);
    skipSpace();
    if (peek() != ':')
        return fail("no : after a key");
    ++m_at;
    return true;
}

// The place of the object on top of the stack: the keys and indexes of the frames below it.
std::u16string Scanner::placeOfTop() const
{
    std::u16string place;
    for (std::size_t i = 0; i + 1 < m_stack.size(); ++i) {
        const Frame &f = m_stack[i];
        if (f.object) {
            if (!place.empty())
                place += u'.';
            place += f.lastKey;
        } else {
            place += u'[';
            for (char c : std::to_string(f.index))
                place += char16_t(c);
            place += u']';
        }
    }
    return place;
}

// A string from its opening quote; its UTF-16 units into key unless key is null.
bool Scanner::string(std::u16string *key)
{
    ++m_at;
    for (;;) {
        if (atEnd())
            return fail("the text ends inside a string");
        const auto c = static_cast<unsigned char>(m_text[m_at]);
        if (c == '"') {
            ++m_at;
            return true;
        }
        if (c < 0x20)
            return fail("a control character unescaped in a string");
        if (c == '\\') {
            if (!escape(key))
                return false;
        } else if (c >= 0x80) {
            if (!utf8(key))
                return false;
        } else {
            if (key)
                *key += char16_t(c);
            ++m_at;
        }
    }
}

// An escape from its backslash, where a fault in it is said to be.
bool Scanner::escape(std::u16string *key)
{
    const std::size_t backslash = m_at;
    const auto faultAtBackslash = [&](const std::string &what) {
        m_at = backslash;
        return fail(what);
    };
    ++m_at;
    if (atEnd())
        return fail("the text ends inside a string");
    const char c = m_text[m_at];
    static const std::string_view from = "\"\\/bfnrt";
    static const std::u16string_view to = u"\"\\/\b\f\n\r\t";
    if (const std::size_t i = from.find(c); i != std::string_view::npos) {
        if (key)
            *key += to[i];
        ++m_at;
        return true;
    }
    if (c != 'u')
        return faultAtBackslash(std::string("an unknown escape \\")
                                + (c >= 0x20 && c < 0x7F ? c : '?'));
    char16_t unit = 0;
    for (int k = 1; k <= 4; ++k) {
        const int h = m_at + k < m_text.size() ? hexValue(m_text[m_at + k]) : -1;
        if (h < 0)
            return faultAtBackslash("\\u without four hex digits");
        unit = char16_t(unit << 4 | h);
    }
    if (key)
        *key += unit;
    m_at += 5;
    return true;
}

// One character of two to four bytes, checked as UTF-8 must be: no overlong form, no surrogate,
// nothing past U+10FFFF.
bool Scanner::utf8(std::u16string *key)
{
    const auto lead = static_cast<unsigned char>(m_text[m_at]);
    std::size_t more = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        more = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        cp = lead & 0x07;
    } else {
        return fail("not UTF-8");
    }
    for (std::size_t k = 1; k <= more; ++k) {
        const auto b = m_at + k < m_text.size() ? static_cast<unsigned char>(m_text[m_at + k]) : 0;
        if ((b & 0xC0) != 0x80)
            return fail("not UTF-8");
        cp = cp << 6 | (b & 0x3F);
    }
    static const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return fail("not UTF-8");
    if (key)
        appendUtf16(*key, cp);
    m_at += more + 1;
    return true;
}

// -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?
bool Scanner::number()
{
    const auto digits = [this] {
        const std::size_t from = m_at;
        while (isDigit(peek()))
            ++m_at;
        return m_at > from;
    };
    if (peek() == '-')
        ++m_at;
    if (peek() == '0')
        ++m_at;
    else if (!digits())
        return fail("a number without digits");
    if (peek() == '.') {
        ++m_at;
        if (!digits())
            return fail("a number without digits after its point");
    }
    if (peek() == 'e' || peek() == 'E') {
        ++m_at;
        if (peek() == '+' || peek() == '-')
            ++m_at;
        if (!digits())
            return fail("a number without digits in its exponent");
    }
    return true;
}

bool Scanner::word(std::string_view w)
{
    if (m_text.substr(m_at, w.size()) != w)
        return fail("not a JSON value");
    m_at += w.size();
    return true;
}

} // namespace

JsonKeyScan scanJsonKeys(std::string_view text)
{
    return Scanner(text).run();
}

} // namespace tkv::client
