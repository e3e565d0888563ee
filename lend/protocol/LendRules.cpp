#include "LendRules.h"

#include "RtuFrame.h"

#include <algorithm>

namespace tkv::lend {

namespace {

// Functions beyond rtu's, named here only to find the registers they write.
constexpr std::uint8_t WriteMultipleRegisters = 0x10;
constexpr std::uint8_t MaskWriteRegister = 0x16;
constexpr std::uint8_t ReadWriteMultipleRegisters = 0x17;

// Where a frame's write begins: its first register, how many, and the offset of the first
// word written (0 where the frame carries no words).
struct WriteSpan
{
    std::uint16_t first = 0;
    std::uint32_t count = 0;
    std::size_t words = 0;
};

std::optional<WriteSpan> writeSpanOf(const ByteArray &frame)
{
    if (frame.size() < 4)
        return std::nullopt;
    switch (frame[1]) {
    case rtu::function::WriteSingleRegister:
        // station 06 register(2) value(2)
        return WriteSpan {rtu::wordAt(frame, 2), 1, 4};
    case MaskWriteRegister:
        // station 16 register(2) and-mask(2) or-mask(2): the word written depends on the
        // register's own.
        return WriteSpan {rtu::wordAt(frame, 2), 1, 0};
    case WriteMultipleRegisters:
        // station 10 first(2) count(2) byte count(1) words…
        if (frame.size() < 6)
            return WriteSpan {rtu::wordAt(frame, 2), 0x10000, 7};
        return WriteSpan {rtu::wordAt(frame, 2), rtu::wordAt(frame, 4), 7};
    case ReadWriteMultipleRegisters:
        // station 17 read first(2) read count(2) write first(2) write count(2) byte count(1)
        // words…
        if (frame.size() < 8)
            return std::nullopt;
        if (frame.size() < 10)
            return WriteSpan {rtu::wordAt(frame, 6), 0x10000, 11};
        return WriteSpan {rtu::wordAt(frame, 6), rtu::wordAt(frame, 8), 11};
    default:
        return std::nullopt;
    }
}

const HeldPort *portNamed(const std::vector<HeldPort> &ports, const std::string &name)
{
    for (const HeldPort &p : ports) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

} // namespace

std::string userSocketPath(const char *runtimeDir)
{
    if (!runtimeDir || runtimeDir[0] != '/')
        return {};
    std::string folder(runtimeDir);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return (folder == "/" ? std::string() : folder) + "/tkv40/tkv40d.sock";
}

std::vector<std::string> socketPaths(const char *runtimeDir)
{
    std::vector<std::string> paths;
    std::string user = userSocketPath(runtimeDir);
    if (!user.empty() && user != SystemSocketPath)
        paths.push_back(std::move(user));
    paths.emplace_back(SystemSocketPath);
    return paths;
}

std::vector<RegisterWrite> lineWrites(const ByteArray &frame, const catalogue::Catalogue &catalogue)
{
    std::vector<RegisterWrite> writes;
    const std::optional<WriteSpan> span = writeSpanOf(frame);
    if (!span)
        return writes;
    // A frame cut short counts by the registers its header names, with the words it has:
    // refusing too much costs a raw frame that no module takes, too little a module lost.
    for (const catalogue::Register &r : catalogue.registers()) {
        if (!catalogue::changesLine(r) || r.address < span->first
            || std::uint32_t(r.address - span->first) >= span->count)
            continue;
        RegisterWrite w;
        w.station = frame[0];
        w.address = r.address;
        const std::size_t at = span->words + 2 * std::size_t(r.address - span->first);
        if (span->words != 0 && at + 1 < frame.size())
            w.value = rtu::wordAt(frame, at);
        writes.push_back(w);
    }
    return writes;
}

bool writesRestart(const ByteArray &frame)
{
    return frame.size() >= 6 && frame[1] == rtu::function::WriteSingleRegister
        && rtu::wordAt(frame, 2) == catalogue::reg::Restart
        && rtu::wordAt(frame, 4) == catalogue::RestartGuardWord;
}

std::optional<Refused> refusalOf(const Transact &transaction, const std::vector<HeldPort> &ports,
                                 const catalogue::Catalogue &catalogue)
{
    const HeldPort *port = portNamed(ports, transaction.port);
    if (!port)
        return Refused {transaction.id, Reason::NotLent, notLentText(transaction.port)};
    if (transaction.line != port->line)
        return Refused {transaction.id, Reason::OtherLine, otherLineText(*port, transaction.line)};
    if (port->allowLineChanges)
        return std::nullopt;
    const std::vector<RegisterWrite> writes = lineWrites(transaction.frame, catalogue);
    if (writes.empty())
        return std::nullopt;
    std::vector<std::string> keys;
    for (const RegisterWrite &w : writes)
        keys.emplace_back(catalogue.byAddress(w.address)->key);
    return Refused {transaction.id, Reason::LineChange, lineChangeText(*port, keys)};
}

std::string notLentText(const std::string &portName)
{
    return "the service holds no port " + portName;
}

std::string otherLineText(const HeldPort &port, const Line &asked)
{
    return "the service lends " + port.name + " at its line " + lineText(port.line) + " only, not "
        + lineText(asked);
}

std::string lineChangeText(const HeldPort &port, const std::vector<std::string> &keys)
{
    std::string list;
    for (const std::string &k : keys)
        list += (list.empty() ? "" : ", ") + k;
    return "the service does not let " + list + " be written on " + port.name
        + " (allow_line_changes = true in its [port." + port.name + "] section would)";
}

} // namespace tkv::lend
