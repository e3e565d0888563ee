/*
 * Holds the module's register table and baud rates and answers lookups in them. tkv40() builds one
 * shared Catalogue from tkv40Rows on first use; its constructor sorts and checks the rows, and the
 * lookups then walk them and hand out pointers into them. A rate's position in moduleRates is the
 * value of the baud register, and the baud entries, the scan's rates and the help text are all
 * derived from that list.
 */
#include "Catalogue.h"

#include <algorithm>
#include <stdexcept>

namespace tkv::catalogue {

namespace {

std::vector<ListEntry> offOn(const char *offText, const char *onText)
{
    return {{0, "off", offText}, {1, "on", onText}};
}

std::vector<ListEntry> rateEntries()
{
    // The names outlive the table: they point into this static storage.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int rate : moduleRates())
            n.push_back(std::to_string(rate));
        return n;
    }();
    std::vector<ListEntry> entries;
    // The entry's value is the position of the rate, so value 5 is named "9600".
    for (std::size_t i = 0; i < names.size(); ++i)
        entries.push_back({static_cast<std::uint16_t>(i), names[i].c_str(), names[i].c_str()});
    return entries;
}

// Rows are filled by position, so a member added in the middle of Register shifts everything after
// it. Rows that stop at their entries keep isCommand false; Restart alone sets it. Its equal min
// and max make accepts() refuse every other word.
std::vector<Register> tkv40Rows()
{
    // address, key, label, unit, signed, scale, min, max, readable, writable, state key,
    // factory value, entries, command
    return {
        {reg::Temperature,
         "temperature",
         "实时温度",
         "°C",
         true,
         10,
         -32768,
         32767,
         true,
         false,
         nullptr,
         250,
         {}},
        {reg::Station, "station", "站地址设置", "", false, 1, 1, 247, true, true, "address", 1, {}},
        {reg::UpdateTime,
         "update_time",
         "温度更新时间",
         "s",
         false,
         1,
         1,
         65535,
         true,
         true,
         "update-time",
         1,
         {}},
        {reg::Baud, "baud", "波特率", "", false, 1, 0, 11, true, true, "baud-index", 5,
         rateEntries()},
        {reg::Offset,
         "offset",
         "偏移值设置",
         "°C",
         true,
         10,
         -128,
         127,
         true,
         true,
         "offset",
         0,
         {}},
        {reg::Led, "led", "LED灯设置", "", false, 1, 0, 1, true, true, "led", 0,
         offOn("关闭", "打开")},
        {reg::LedMode,
         "led_mode",
         "通信LED闪模式设置",
         "",
         false,
         1,
         0,
         2,
         true,
         true,
         "led-flash-mode",
         1,
         {{0, "off", "关闭"}, {1, "mode1", "模式1"}, {2, "mode2", "模式2"}}},
        {reg::AutoSend, "auto_send", "自动发送功能", "", false, 1, 0, 1, true, true, "auto-send", 0,
         offOn("关闭", "打开")},
        {reg::SendInterval,
         "send_interval",
         "自动发送时间间隔",
         "s",
         false,
         1,
         1,
         65535,
         true,
         true,
         "auto-send-interval",
         5,
         {}},
        {reg::Protocol,
         "protocol",
         "自动发送协议",
         "",
         false,
         1,
         0,
         1,
         true,
         true,
         "protocol",
         0,
         {{0, "protocol1", "协议1"}, {1, "protocol2", "协议2"}}},
        {reg::Id, "id", "ID", "", false, 1, 0, 65535, true, false, nullptr, 0, {}},
        {reg::StopBits,
         "stop_bits",
         "停止位",
         "",
         false,
         1,
         0,
         2,
         true,
         true,
         "stop-bits",
         0,
         {{0, "1", "1.0"}, {1, "1.5", "1.5"}, {2, "2", "2.0"}}},
        {reg::Parity,
         "parity",
         "校验",
         "",
         false,
         1,
         0,
         2,
         true,
         true,
         "parity",
         0,
         {{0, "none", "NONE"}, {1, "odd", "ODD"}, {2, "even", "EVEN"}}},
        {reg::Restart,
         "restart",
         "重启模块",
         "",
         false,
         1,
         RestartGuardWord,
         RestartGuardWord,
         true,
         true,
         nullptr,
         0,
         {},
         true},
    };
}

} // namespace

// The step through int16_t brings in the sign: 0xFFFD is -3 in a signed register, shown as -0.3 at
// scale 10, but 65533 in an unsigned one.
std::int32_t Register::fromWord(std::uint16_t word) const
{
    return isSigned ? static_cast<std::int32_t>(static_cast<std::int16_t>(word))
                    : static_cast<std::int32_t>(word);
}

bool changesLine(const Register &r)
{
    return r.address == reg::Station || r.address == reg::Baud || r.address == reg::StopBits
        || r.address == reg::Parity;
}

const ListEntry *Register::entryForValue(std::int32_t raw) const
{
    for (const ListEntry &e : entries) {
        if (e.value == raw)
            return &e;
    }
    return nullptr;
}

const ListEntry *Register::entryForName(std::string_view name) const
{
    for (const ListEntry &e : entries) {
        // With a string_view on one side this compares characters, not pointers. Case counts:
        // "Odd" does not find "odd".
        if (name == e.name)
            return &e;
    }
    return nullptr;
}

Catalogue::Catalogue(std::vector<Register> rows)
    : m_rows(std::move(rows))
{
    // lastAddress relies on this order when it takes the last row.
    std::sort(m_rows.begin(), m_rows.end(),
              [](const Register &a, const Register &b) { return a.address < b.address; });
    // Each pair is compared, since equal keys need not be neighbours after a sort by address.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        for (std::size_t j = i + 1; j < m_rows.size(); ++j) {
            if (m_rows[i].address == m_rows[j].address)
                throw std::invalid_argument("two registers at address "
                                            + std::to_string(m_rows[i].address));
            // The view is needed because two const char pointers would be compared by address, not
            // by text.
            if (std::string_view(m_rows[i].key) == m_rows[j].key)
                throw std::invalid_argument(std::string("two registers named ") + m_rows[i].key);
        }
    }
}

const Register *Catalogue::byKey(std::string_view key) const
{
    for (const Register &r : m_rows) {
        if (key == r.key)
            return &r;
    }
    return nullptr;
}

// The result points into m_rows, so it must not be used after the catalogue is gone. Gaps in the
// map, such as 0x0005, give null.
const Register *Catalogue::byAddress(std::uint16_t address) const
{
    for (const Register &r : m_rows) {
        if (r.address == address)
            return &r;
    }
    return nullptr;
}

std::uint16_t Catalogue::lastAddress() const
{
    // An empty catalogue gives 0, the same answer as one whose only register is at address 0.
    return m_rows.empty() ? 0 : m_rows.back().address;
}

std::vector<const Register *> Catalogue::stateRows() const
{
    std::vector<const Register *> rows;
    for (const Register &r : m_rows) {
        if (r.stateKey)
            rows.push_back(&r);
    }
    return rows;
}

const Catalogue &tkv40()
{
    // Built on the first call, which is also where an exception from the constructor would come
    // out. The name strings in rateEntries are complete before the catalogue is, so they are
    // destroyed after it and its entries never dangle.
    static const Catalogue catalogue(tkv40Rows());
    return catalogue;
}

const std::vector<int> &moduleRates()
{
    // The order carries meaning: 9600 sits at 5 and 115200 at 11, matching the baud row's factory
    // value and max. Inserting a rate shifts the indices after it and needs that row changed too.
    static const std::vector<int> rates
        = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};
    return rates;
}

std::optional<std::size_t> rateIndex(int rate)
{
    const auto &rates = moduleRates();
    const auto it = std::find(rates.begin(), rates.end(), rate);
    if (it == rates.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - rates.begin());
}

const std::vector<int> &scanTrialRates()
{
    // Leaving out one rate shifts the rest: 56000 is at position 8 here but at 9 in moduleRates,
    // so these positions are not register values.
    static const std::vector<int> rates = [] {
        std::vector<int> r;
        for (int rate : moduleRates()) {
            if (rate != GuardedRate)
                r.push_back(rate);
        }
        return r;
    }();
    return rates;
}

std::string ratesText(const char *separator)
{
    std::string text;
    for (int rate : moduleRates()) {
        // text is empty only before the first rate, so no separator leads the list.
        if (!text.empty())
            text += separator;
        text += std::to_string(rate);
    }
    return text;
}

} // namespace tkv::catalogue
