#pragma once

// Finds a key given twice in one object of a JSON text. QJsonDocument keeps the last of two equal
// keys without a word, so a snapshot holding "offset" twice would pass with one of its values;
// this scan reads the text itself to catch it.
//
// It reads strict JSON (RFC 8259) and refuses what QJsonDocument lets through besides: unknown
// escapes ("\x"), numbers such as "1." or ".5", control characters unescaped in a string. A
// leading UTF-8 byte-order mark is skipped, as QJsonDocument skips it. Keys compare as their
// UTF-16 code units, as QJsonDocument compares them: "\u00e9" and "é" are the same key, and
// each unpaired surrogate escape is a unit of its own. It keeps its own stack, so nesting has no
// limit but the text's length, and what it keeps grows with the text alone. Standard library
// only; no I/O.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tkv::client {

struct JsonKeyScan
{
    bool wellFormed = false;
    // When not wellFormed: what is wrong ("an unknown escape \\x") and at which byte.
    std::string fault;
    std::size_t faultAt = 0;
    // The members of every object in the text, each duplicate counted too.
    std::size_t members = 0;
    // The first key met a second time in its object, and that object's place from the top:
    // "" for the top level, "values", "line", "list[2].item".
    std::optional<std::u16string> duplicate;
    std::u16string duplicateIn;
};

// Scans the whole text, past a first duplicate too, so that members and wellFormed are the
// text's.
JsonKeyScan scanJsonKeys(std::string_view text);

} // namespace tkv::client
