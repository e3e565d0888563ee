#include "RequestLine.h"

#include <cstring>

namespace tkv::http {

namespace {

bool isTokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isTargetChar(char c)
{
    return c > 0x20 && c < 0x7f;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether text could begin "HTTP/d.d": it matches as far as it goes.
bool versionPrefix(std::string_view text)
{
    static constexpr std::string_view pattern = "HTTP/0.0";
    if (text.size() > pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok = pattern[i] == '0' ? isDigit(text[i]) : text[i] == pattern[i];
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

LineCheck checkRequestLine(std::string_view bytes, std::size_t maxLength)
{
    std::size_t at = 0;
    // RFC 9112 2.2: a server should ignore at least one empty line before the request line.
    while (at < bytes.size() && (bytes[at] == '\r' || bytes[at] == '\n') && at < 8)
        ++at;
    const std::string_view rest = bytes.substr(at);
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    const bool whole = end != std::string_view::npos;
    // The CR of CRLF; at the end of a line not yet whole, its LF may still come.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);

    // Not yet whole: wrong already, or waiting for more within the limit.
    const auto pending
        = [&] { return line.size() > maxLength ? LineCheck::TooLong : LineCheck::Incomplete; };

    // method SP
    std::size_t i = 0;
    while (i < line.size() && isTokenChar(line[i]))
        ++i;
    if (i < line.size() && (i == 0 || line[i] != ' '))
        return LineCheck::Malformed;
    if (i == line.size())
        return whole ? LineCheck::Malformed : pending();
    // target SP
    const std::size_t targetAt = ++i;
    while (i < line.size() && isTargetChar(line[i]))
        ++i;
    if (i < line.size() && (i == targetAt || line[i] != ' '))
        return LineCheck::Malformed;
    if (i == line.size())
        return whole ? LineCheck::Malformed : pending();
    // HTTP-version
    const std::string_view version = line.substr(i + 1);
    if (!versionPrefix(version))
        return LineCheck::Malformed;
    if (!whole)
        return pending();
    if (version.size() != 8)
        return LineCheck::Malformed;
    return line.size() > maxLength ? LineCheck::TooLong : LineCheck::Good;
}

} // namespace tkv::http
