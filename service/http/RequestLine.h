#pragma once

// The first line of a request as a client sends it, checked before libmicrohttpd sees the
// connection: libmicrohttpd 0.9.75 answers most faults itself but closes the connection without
// a word on a line it cannot split into method, target and version ("GARBAGE", "GET", a target
// with a space), and a client deserves its 400 there too.

#include <cstddef>
#include <string_view>

namespace tkv::http {

enum class LineCheck {
    Incomplete, // no line end yet, within the limit
    Good, // method SP target SP HTTP/d.d, as RFC 9112 has it
    Malformed,
    TooLong, // no line end within maxLength bytes
};

// Checks the request line at the front of bytes (the start of what a client sent), after the
// empty lines a client may send before it. The line ends in CRLF or a bare LF; the method is a
// token, the target visible ASCII without spaces, the version "HTTP/" digit "." digit. A line
// that is already wrong before its end is Malformed at once.
LineCheck checkRequestLine(std::string_view bytes, std::size_t maxLength);

} // namespace tkv::http
