#pragma once

// Reads the JSON text of a set: one object whose members have plain values (numbers, texts,
// true, false, null). Strict JSON (RFC 8259): no comments, no trailing commas, numbers as the
// grammar has them ("1." and ".5" and "01" are refused), texts of valid UTF-8 without raw
// control characters, escapes decoded (a surrogate pair to its character; a lone surrogate is
// refused). Members come in the text's order with any key given twice kept twice, so that the
// caller sees duplicates that a JSON library would merge. A nested object or array is refused:
// no set needs one, and refusing it keeps the reading flat. Standard library only; no I/O.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tkv::service::mqtt {

struct FlatMember
{
    enum class Kind { Number, String, True, False, Null };
    std::string key; // UTF-8, escapes decoded
    Kind kind = Kind::Null;
    // A number as written ("-0.3", "-3e-1"), a text decoded to UTF-8; empty otherwise.
    std::string text;
};

struct FlatObject
{
    std::vector<FlatMember> members;
    // Empty when the text is such an object; otherwise what is wrong ("expected digits after
    // the decimal point") and the byte at which it was found.
    std::string fault;
    std::size_t faultAt = 0;
};

FlatObject readFlatObject(std::string_view text);

} // namespace tkv::service::mqtt
