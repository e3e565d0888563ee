#include "StateFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tkv::sim {

using catalogue::Register;

namespace {

// The catalogue's row kept under key, or null.
const Register *stateRow(const catalogue::Catalogue &catalogue, const std::string &key)
{
    for (const Register *row : catalogue.stateRows()) {
        if (key == row->stateKey)
            return row;
    }
    return nullptr;
}

std::string trim(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// A decimal integer with an optional minus sign, within -32768 to 65535.
bool parseNumber(const std::string &text, long &value)
{
    if (text.empty() || text.size() > 6)
        return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -v : v;
    return value >= -32768 && value <= 65535;
}

// The most a state file may hold; the module's memory takes a few hundred bytes.
constexpr std::size_t MaxStateBytes = 64 * 1024;

const char *kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a file";
}

// Reads until the end or until limit bytes are in text; false on a read error.
bool readAtMost(int fd, std::size_t limit, std::string &text)
{
    char buffer[4096];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

namespace {

void formatRows(std::ostringstream &out, const ModuleSettings &settings,
                const catalogue::Catalogue &catalogue)
{
    for (const Register *row : catalogue.stateRows()) {
        const std::uint16_t word
            = settings.word(row->address).value_or(Register::toWord(row->factoryValue));
        out << row->stateKey << '=' << row->fromWord(word) << '\n';
    }
}

} // namespace

std::string formatState(const ModuleSettings &settings, const catalogue::Catalogue &catalogue)
{
    std::ostringstream out;
    out << "# tkv40-sim module memory\n";
    formatRows(out, settings, catalogue);
    return out.str();
}

StateLoad parseState(const std::string &text, const catalogue::Catalogue &catalogue)
{
    StateLoad result;
    ModuleSettings settings(catalogue);
    std::set<std::string> seen;
    std::istringstream in(text);
    std::string raw;
    int lineNumber = 0;
    if (text.find('\0') != std::string::npos) {
        result.error = "binary data, not a state file";
        return result;
    }
    auto fail = [&](const std::string &why) {
        result.error = "line " + std::to_string(lineNumber) + ": " + why;
        result.settings.reset();
        return result;
    };
    while (std::getline(in, raw)) {
        ++lineNumber;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            return fail("expected key=value");
        const std::string key = trim(line.substr(0, eq));
        const std::string valueText = trim(line.substr(eq + 1));
        const Register *row = stateRow(catalogue, key);
        if (!row)
            return fail("unknown key '" + key + "'");
        if (!seen.insert(key).second)
            return fail("key '" + key + "' given twice");
        long value = 0;
        if (!parseNumber(valueText, value))
            return fail("'" + valueText + "' is not a number for " + key);
        // Registers hold 16 bits, written signed where the register is.
        if ((!row->isSigned && value < 0) || (row->isSigned && value > 32767))
            return fail("value " + valueText + " out of range for " + key);
        const auto word = Register::toWord(static_cast<std::int32_t>(value));
        if (!isValidSetting(row->address, word, catalogue) || !settings.setWord(row->address, word))
            return fail("value " + valueText + " out of range for " + key);
    }
    result.settings = settings;
    return result;
}

namespace {

// The text of the state file at path; false with a reason in error when there is a file but it
// cannot be used. A missing file is an empty text without an error (exists false).
bool readStateText(const std::string &path, std::string &text, bool &exists, std::string &error)
{
    exists = false;
    // Looked at before it is opened, so that a device is never opened (an open can have
    // effects of its own) and a FIFO never holds the open.
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            error = std::strerror(errno);
        return error.empty();
    }
    exists = true;
    if (!S_ISREG(st.st_mode)) {
        error = std::string("not a regular file but ") + kindOf(st.st_mode);
        return false;
    }
    if (st.st_size > off_t(MaxStateBytes)) {
        error = "larger than 64 KiB, not a state file";
        return false;
    }
    // Non-blocking, and checked again once open, in case something else took its place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        error = "changed while being opened";
    else if (!readAtMost(fd, MaxStateBytes + 1, text))
        error = std::string("cannot be read: ") + std::strerror(errno);
    else if (text.size() > MaxStateBytes)
        error = "larger than 64 KiB, not a state file";
    ::close(fd);
    return error.empty();
}

} // namespace

StateLoad loadState(const std::string &path, const catalogue::Catalogue &catalogue)
{
    StateLoad result;
    std::string text;
    bool exists = false;
    if (!readStateText(path, text, exists, result.error) || !exists)
        return result;
    return parseState(text, catalogue);
}

namespace {

bool writeStateText(const std::string &path, const std::string &text, std::string &error)
{
    // A name of its own, created exclusively: nothing planted beside the file (a link at a fixed
    // name) can redirect the write.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = temp + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string &name) {
        error = name + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    };
    // mkostemp makes the file private; the state file is readable by all, as a new file is.
    if (::fchmod(fd, 0666 & ~currentUmask()) != 0) {
        ::close(fd);
        return fail(temp);
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return fail(temp);
        }
        written += static_cast<std::size_t>(n);
    }
    // No fsync: the state must outlive the program, and once written the kernel holds the data
    // whatever becomes of the process, so the rename alone makes a killed module restart at the
    // old or the new state. A sync would tie the time of each write's reply to the disk (close to
    // a second on a busy one), which a module's own memory never does; only a power cut of the PC
    // can lose the last write.
    if (::close(fd) != 0)
        return fail(temp);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(path);
    return true;
}

} // namespace

bool saveState(const std::string &path, const ModuleSettings &settings, std::string &error,
               const catalogue::Catalogue &catalogue)
{
    return writeStateText(path, formatState(settings, catalogue), error);
}

namespace {

// "[station N]" with N 1 to 247 in station; false for a line that is no section header. A line
// that starts with '[' but is no valid header sets malformed.
bool sectionHeader(const std::string &line, std::uint16_t &station, bool &malformed)
{
    malformed = false;
    if (line.empty() || line.front() != '[')
        return false;
    static const std::string prefix = "[station ";
    long n = 0;
    if (line.back() != ']' || line.compare(0, prefix.size(), prefix) != 0
        || !parseNumber(trim(line.substr(prefix.size(), line.size() - prefix.size() - 1)), n)
        || n < 1 || n > 247) {
        malformed = true;
        return false;
    }
    station = static_cast<std::uint16_t>(n);
    return true;
}

} // namespace

BusStateLoad parseBusState(const std::string &text, const catalogue::Catalogue &catalogue)
{
    BusStateLoad result;
    // The sections' bodies, each with the file's line number of its first line.
    struct Section
    {
        std::uint16_t station;
        int firstLine;
        std::string body;
    };
    std::vector<Section> sections;
    // A setting before the first section belongs to no module.
    int firstSetting = 0;
    std::istringstream in(text);
    std::string raw;
    int lineNumber = 0;
    auto fail = [&](int line, const std::string &why) {
        result.error = "line " + std::to_string(line) + ": " + why;
        result.stations.clear();
        return result;
    };
    while (std::getline(in, raw)) {
        ++lineNumber;
        const std::string line = trim(raw);
        std::uint16_t station = 0;
        bool malformed = false;
        if (sectionHeader(line, station, malformed)) {
            for (const Section &s : sections) {
                if (s.station == station)
                    return fail(lineNumber,
                                "section [station " + std::to_string(station) + "] given twice");
            }
            sections.push_back({station, lineNumber + 1, {}});
            continue;
        }
        if (malformed)
            return fail(lineNumber, "expected [station N] with N 1 to 247");
        if (!sections.empty())
            sections.back().body += raw + '\n';
        else if (!line.empty() && line[0] != '#')
            firstSetting = firstSetting ? firstSetting : lineNumber;
    }
    if (sections.empty()) {
        const StateLoad one = parseState(text, catalogue);
        if (!one.settings) {
            result.error = one.error;
            return result;
        }
        result.stations.push_back({one.settings->address, *one.settings});
        return result;
    }
    result.sectioned = true;
    if (firstSetting)
        return fail(firstSetting, "a setting before the first [station N]");
    for (const Section &s : sections) {
        const StateLoad one = parseState(s.body, catalogue);
        if (!one.settings) {
            // "line K: why" within the section, told as the line of the whole file.
            const std::string &why = one.error;
            const auto colon = why.find(':');
            if (why.rfind("line ", 0) == 0 && colon != std::string::npos)
                return fail(s.firstLine - 1 + std::stoi(why.substr(5, colon - 5)),
                            why.substr(colon + 2));
            result.error = why;
            result.stations.clear();
            return result;
        }
        result.stations.push_back({s.station, *one.settings});
    }
    return result;
}

BusStateLoad loadBusState(const std::string &path, const catalogue::Catalogue &catalogue)
{
    BusStateLoad result;
    std::string text;
    bool exists = false;
    if (!readStateText(path, text, exists, result.error) || !exists)
        return result;
    return parseBusState(text, catalogue);
}

std::string formatBusState(const std::vector<StationMemory> &stations,
                           const catalogue::Catalogue &catalogue)
{
    if (stations.size() == 1)
        return formatState(stations.front().settings, catalogue);
    std::ostringstream out;
    out << "# tkv40-sim bus: the memory of each module, under the station it was started at\n";
    for (const StationMemory &s : stations) {
        out << "\n[station " << s.station << "]\n";
        formatRows(out, s.settings, catalogue);
    }
    return out.str();
}

bool saveBusState(const std::string &path, const std::vector<StationMemory> &stations,
                  std::string &error, const catalogue::Catalogue &catalogue)
{
    return writeStateText(path, formatBusState(stations, catalogue), error);
}

} // namespace tkv::sim
