#include "StateFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace tkv::sim {

using namespace Tkv40;

namespace {

struct Field
{
    const char *key;
    std::uint16_t reg;
    std::uint16_t ModuleSettings::*member; // for every field but the signed offset
};

const Field Fields[] = {
    {"address", RegStationAddress, &ModuleSettings::address},
    {"update-time", RegUpdateTime, &ModuleSettings::updateTime},
    {"baud-index", RegBaudIndex, &ModuleSettings::baudIndex},
    {"offset", RegOffset, nullptr},
    {"led", RegLed, &ModuleSettings::led},
    {"led-flash-mode", RegLedFlashMode, &ModuleSettings::ledFlashMode},
    {"auto-send", RegAutoSend, &ModuleSettings::autoSend},
    {"auto-send-interval", RegAutoSendInterval, &ModuleSettings::autoSendInterval},
    {"protocol", RegAutoSendProtocol, &ModuleSettings::protocol},
    {"stop-bits", RegStopBits, &ModuleSettings::stopBits},
    {"parity", RegParity, &ModuleSettings::parity},
};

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

} // namespace

std::string formatState(const ModuleSettings &settings)
{
    std::ostringstream out;
    out << "# tkv40-sim module memory\n";
    for (const Field &field : Fields) {
        out << field.key << '=';
        if (field.member)
            out << settings.*field.member;
        else
            out << settings.offset;
        out << '\n';
    }
    return out.str();
}

StateLoad parseState(const std::string &text)
{
    StateLoad result;
    ModuleSettings settings;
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
        const Field *field = nullptr;
        for (const Field &f : Fields) {
            if (key == f.key)
                field = &f;
        }
        if (!field)
            return fail("unknown key '" + key + "'");
        if (!seen.insert(key).second)
            return fail("key '" + key + "' given twice");
        long value = 0;
        if (!parseNumber(valueText, value))
            return fail("'" + valueText + "' is not a number for " + key);
        // Registers hold 16 bits; the offset is the one signed register.
        const bool signedField = field->member == nullptr;
        if ((!signedField && value < 0) || (signedField && value > 32767))
            return fail("value " + valueText + " out of range for " + key);
        const auto word = static_cast<std::uint16_t>(value);
        if (!isValidSetting(field->reg, word))
            return fail("value " + valueText + " out of range for " + key);
        if (field->member)
            settings.*field->member = word;
        else
            settings.offset = static_cast<std::int16_t>(value);
    }
    result.settings = settings;
    return result;
}

StateLoad loadState(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        StateLoad result;
        if (errno != ENOENT)
            result.error = std::strerror(errno);
        return result;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        StateLoad result;
        result.error = "cannot be read";
        return result;
    }
    return parseState(content.str());
}

bool saveState(const std::string &path, const ModuleSettings &settings, std::string &error)
{
    const std::string temp = path + ".tmp";
    const std::string text = formatState(settings);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = temp + ": " + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = temp + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename makes it the state.
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
        error = temp + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace tkv::sim
