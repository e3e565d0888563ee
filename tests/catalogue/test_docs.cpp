// The register tables of the documentation, written by hand, against the catalogue: the window's
// button table in docs/register-map.md and the virtual module's register table in
// docs/virtual-module.md must give each register the catalogue's address, range and writability.

#include "Catalogue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace tkv::catalogue;

namespace {

using Row = std::vector<std::string>;

// A file that cannot be opened is reported here but does not stop the test; the text is then
// empty, and tableAfter adds its own failure.
std::string readDoc(const std::string &name)
{
    std::ifstream in(std::string(TKV_DOCS_DIR) + "/" + name);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trim(const std::string &s)
{
    // The first character to keep. A text of blanks alone has none and gives an empty string; for
    // " ab " it is 1, the last is 2, and the length is 2 - 1 + 1 = 2.
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The cells of a table row "| a | b |", trimmed, with the code marks removed.
Row cells(const std::string &line)
{
    Row row;
    std::string cell;
    // Starts at 1 to pass over the leading bar, which would otherwise yield an empty first cell. A
    // cell is stored when its closing bar is met, so text after the last bar is dropped.
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            row.push_back(trim(cell));
            cell.clear();
        } else if (line[i] != '`') {
            cell += line[i];
        }
    }
    return row;
}

// The body rows of the first table whose header row starts with header.
std::vector<Row> tableAfter(const std::string &text, const std::string &header)
{
    std::istringstream in(text);
    std::string line;
    // Stops at the header line or at the end of the text. If the header is not found, the stream
    // has failed, the reads below do nothing, and the empty result is reported.
    while (std::getline(in, line) && line.rfind(header, 0) != 0) { }
    std::vector<Row> rows;
    std::getline(in, line); // the |---| line
    // The table ends at the first line that does not begin with a bar, so a second table further
    // down is not mixed in.
    while (std::getline(in, line) && !line.empty() && line[0] == '|')
        rows.push_back(cells(line));
    EXPECT_FALSE(rows.empty()) << "no table starting " << header;
    return rows;
}

// "0x0025", "-128", "65535"; nothing for other text.
std::optional<std::int32_t> number(const std::string &text)
{
    // The prefix is cut off before parsing, so a bare "0x" leaves no digits and counts as no
    // number.
    const bool hex = text.rfind("0x", 0) == 0;
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty())
        return std::nullopt;
    // stol stops quietly at the first character it cannot use. For "12 ms" it returns 12 with used
    // at 2, and comparing that with the length 5 rejects the text.
    std::size_t used = 0;
    try {
        const long value = std::stol(digits, &used, hex ? 16 : 10);
        if (used != digits.size())
            return std::nullopt;
        return static_cast<std::int32_t>(value);
    } catch (const std::exception &) {
        // stol throws for text without a leading number, such as "random", and for values too
        // large for a long; both mean no number here.
        return std::nullopt;
    }
}

std::string withoutParentheses(const std::string &text)
{
    std::string out;
    // Counts open brackets, so nested ones are dropped whole: "1 to 247 (after restart)" gives "1
    // to 247 ", and the final trim removes the blank.
    int depth = 0;
    for (char c : text) {
        if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        else if (depth == 0)
            out += c;
    }
    return trim(out);
}

// Returns at least one part: without a separator in it, the whole text comes back trimmed.
// writableRange relies on this when it takes the front and back of its list.
std::vector<std::string> split(const std::string &text, const std::string &separator)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos;) {
        parts.push_back(trim(text.substr(from, at - from)));
        // Moves past the separator itself, so the next search cannot find the same one again.
        from = at + separator.size();
    }
    parts.push_back(trim(text.substr(from)));
    return parts;
}

// The writable values of the virtual module's table as a range: "1 to 247 (after restart)",
// "0, 1", "0x5AA5", "-128 to 127 (0xFF80 to 0x007F)"; nothing for text of another form.
std::optional<std::pair<std::int32_t, std::int32_t>> writableRange(const std::string &cell)
{
    // Brackets go first because they may hold a " to " of their own: "-128 to 127 (0xFF80 to
    // 0x007F)" would otherwise split into three parts.
    const std::string text = withoutParentheses(cell);
    if (const auto bounds = split(text, " to "); bounds.size() == 2) {
        const auto low = number(bounds[0]);
        const auto high = number(bounds[1]);
        if (low && high)
            return std::make_pair(*low, *high);
        return std::nullopt;
    }
    // A list of single values must name every value of its range.
    const auto values = split(text, ",");
    // Each value must be one more than the last: "0, 1, 2" gives 0 to 2, while "0, 2" gives
    // nothing. A single "0x5AA5" passes as a range with equal ends, as the restart register has
    // it.
    std::vector<std::int32_t> numbers;
    for (const std::string &v : values) {
        const auto n = number(v);
        if (!n || (!numbers.empty() && *n != numbers.back() + 1))
            return std::nullopt;
        numbers.push_back(*n);
    }
    return std::make_pair(numbers.front(), numbers.back());
}

TEST(RegisterMapDoc, ButtonTableGivesEachParameterItsRegister)
{
    const std::vector<Row> rows
        = tableAfter(readDoc("register-map.md"), "| Button | Frame | Register | Request |");
    std::map<std::string, std::pair<bool, bool>> seen; // key: read row, write row
    for (const Row &row : rows) {
        ASSERT_GE(row.size(), 4u);
        const std::string line = row[0] + " " + row[1];
        // The label is the frame cell without its bracketed addition. When the whole cell is in
        // brackets nothing would be left, so the outer pair is cut off instead: "(Name)" gives
        // "Name".
        const std::string label = withoutParentheses(row[1]).empty()
            ? row[1].substr(1, row[1].size() - 2)
            : withoutParentheses(row[1]);
        const Register *byLabel = nullptr;
        for (const Register &r : tkv40().registers()) {
            if (label == r.label)
                byLabel = &r;
        }
        if (!byLabel) {
            ADD_FAILURE() << line << ": no register is labelled " << label;
            // Goes on with the next row, so one run reports every unknown label.
            continue;
        }
        const auto address = number(row[2]);
        // An optional is compared with a plain number, so a cell that is not a number fails here
        // too.
        EXPECT_EQ(address, byLabel->address)
            << line << ": the catalogue has " << byLabel->key << " at another address";
        // A write request may carry more text after the word, whereas a read cell must be exactly
        // "read".
        const bool write = row[3].rfind("write", 0) == 0;
        EXPECT_TRUE(write || row[3] == "read") << line << ": " << row[3];
        if (write)
            EXPECT_TRUE(byLabel->writable) << line << ": " << byLabel->key << " is read-only";
        else
            EXPECT_TRUE(byLabel->readable) << line;
        (write ? seen[byLabel->key].second : seen[byLabel->key].first) = true;
    }
    // Every register has its buttons: a read unless it is a command, a write where it is
    // writable.
    for (const Register &r : tkv40().registers()) {
        // Indexing the map creates a pair of false values for a register without rows, so a
        // missing button shows up as false against true. A command must have no read row at all.
        EXPECT_EQ(seen[r.key].first, !r.isCommand) << r.key << " read button";
        EXPECT_EQ(seen[r.key].second, r.writable) << r.key << " write button";
    }
}

TEST(VirtualModuleDoc, RegisterTableGivesTheCataloguesRangesAndDefaults)
{
    const std::vector<Row> rows = tableAfter(readDoc("virtual-module.md"),
                                             "| Register | Content | Default | Writable values |");
    // Counts rows per address so that a register listed twice fails the check for exactly one row
    // just as a missing one does.
    std::map<std::uint16_t, int> seen;
    for (const Row &row : rows) {
        ASSERT_GE(row.size(), 4u);
        const auto address = number(row[0]);
        // An unreadable address cell takes the same path as an unknown address: a null register, a
        // failure and on to the next row.
        const Register *r
            = address ? tkv40().byAddress(static_cast<std::uint16_t>(*address)) : nullptr;
        if (!r) {
            ADD_FAILURE() << row[0] << ": no such register in the catalogue";
            continue;
        }
        ++seen[r->address];
        if (row[3] == "read-only") {
            EXPECT_FALSE(r->writable) << row[0] << " " << r->key;
        } else {
            EXPECT_TRUE(r->writable) << row[0] << " " << r->key;
            const auto range = writableRange(row[3]);
            // Must stop on an unreadable range, since the bounds are dereferenced next.
            ASSERT_TRUE(range) << row[0] << ": cannot read '" << row[3] << "'";
            EXPECT_EQ(range->first, r->min) << row[0] << " " << r->key;
            EXPECT_EQ(range->second, r->max) << row[0] << " " << r->key;
        }
        // A default that is not a number is accepted in one form, the word "random", and is then
        // not compared with the factory value.
        if (const auto factory = number(row[2]))
            EXPECT_EQ(*factory, r->factoryValue) << row[0] << " " << r->key << " default";
        else
            EXPECT_EQ(row[2], "random") << row[0];
    }
    for (const Register &r : tkv40().registers())
        EXPECT_EQ(seen[r.address], 1) << r.key << " has one row";

    // The baud row lists the module's rates by index.
    const Register &baud = *tkv40().byAddress(reg::Baud);
    for (const Row &row : rows) {
        if (number(row[0]) != baud.address)
            continue;
        for (std::size_t i = 0; i < moduleRates().size(); ++i) {
            // The form the document must use, such as "5 9600" for index 5.
            const std::string entry = std::to_string(i) + " " + std::to_string(moduleRates()[i]);
            // The blank in front and the comma behind make the match whole: "5 9600" is not found
            // inside "15 9600" or "5 96000". Adding both to the cell itself lets the first and
            // last entries match too.
            EXPECT_NE((" " + row[1] + ",").find(" " + entry + ","), std::string::npos)
                << "'" << entry << "' in " << row[1];
        }
    }
}

} // namespace
