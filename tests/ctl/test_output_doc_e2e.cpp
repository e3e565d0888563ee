// docs/output.md against what tkv40ctl prints: each command run end to end against the virtual
// module in the cases that make it print every member (a sensor fault, replies with a bad CRC,
// an exception, several ports, a module unplugged), its JSON taken apart into member paths and
// types, and compared with the page's tables both ways: a member printed that the page does
// not name fails, and so does a member named there that no case prints. The CSV headers
// likewise, and the page has a section for every command of --help.

#include "CtlProcess.h"
#include "HistoryFixture.h"
#include "NamedRow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tkv::test::CtlRun;
using tkv::test::runCtl;
using tkv::test::ScratchDir;
using tkv::test::SimModule;

const std::string MissingDevice = "/dev/ttyUSB-tkv40-none";

// ---- The page's tables -------------------------------------------------------------------

struct DocMember
{
    std::string path; // "hits[].port", "<key>.written"
    std::set<std::string> types; // "string", "integer", "value", ...
};

struct OutputDoc
{
    // By command; "" holds the members of every command (the error object).
    std::map<std::string, std::vector<DocMember>> members;
    // Each parameter key and the types of its value.
    std::map<std::string, std::set<std::string>> valueTypes;
    // By command: the CSV header, "<key>..." standing for the keys given.
    std::map<std::string, std::string> csvHeaders;
    // The commands that have a section of their own.
    std::set<std::string> sections;
};

std::string trimmed(const std::string &text)
{
    const auto from = text.find_first_not_of(' ');
    const auto to = text.find_last_not_of(' ');
    return from == std::string::npos ? std::string() : text.substr(from, to - from + 1);
}

std::string withoutBackticks(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
    return text;
}

// "string or null" -> {"string", "null"}.
std::set<std::string> typesOf(const std::string &cell)
{
    std::set<std::string> types;
    std::string rest = cell;
    for (std::size_t at; (at = rest.find(" or ")) != std::string::npos; rest = rest.substr(at + 4))
        types.insert(trimmed(rest.substr(0, at)));
    types.insert(trimmed(rest));
    return types;
}

std::vector<std::string> cellsOf(const std::string &line)
{
    std::vector<std::string> cells;
    std::istringstream parts(line.substr(1, line.size() - 2));
    for (std::string cell; std::getline(parts, cell, '|');)
        cells.push_back(trimmed(cell));
    return cells;
}

OutputDoc readOutputDoc(const std::string &path)
{
    OutputDoc doc;
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    static const std::regex heading(R"(^#{2,4} (.*)$)");
    static const std::regex commandInHeading(R"(^`([a-z]+)`$)");
    std::string command;
    std::vector<std::string> header;
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, heading)) {
            std::smatch c;
            const std::string title = m[1];
            command = std::regex_match(title, c, commandInHeading) ? std::string(c[1]) : "";
            if (!command.empty())
                doc.sections.insert(command);
        }
        const bool row = line.size() > 1 && line.front() == '|' && line.back() == '|';
        if (!row) {
            inTable = false;
            continue;
        }
        const std::vector<std::string> cells = cellsOf(line);
        if (!inTable) {
            header = cells;
            inTable = true;
            continue;
        }
        if (cells.empty() || cells[0].rfind("---", 0) == 0 || cells.size() < 2)
            continue;
        const std::string first = withoutBackticks(cells[0]);
        if (header[0] == "Member" && header[1] == "Type")
            doc.members[command].push_back({first, typesOf(cells[1])});
        else if (header[0] == "Key" && header[1] == "Type")
            doc.valueTypes[first] = typesOf(cells[1]);
        else if (header[0] == "Command" && header[1] == "Header")
            doc.csvHeaders[first] = withoutBackticks(cells[1]);
    }
    return doc;
}

const OutputDoc &outputDoc()
{
    static const OutputDoc doc = readOutputDoc(TKV40_OUTPUT_DOC);
    return doc;
}

// ---- What a command printed, as member paths and types -----------------------------------

// path -> the types seen there ("integer" for a number without a fraction).
using Printed = std::map<std::string, std::set<std::string>>;

std::string typeOf(const QJsonValue &v)
{
    if (v.isNull())
        return "null";
    if (v.isBool())
        return "boolean";
    if (v.isString())
        return "string";
    if (v.isDouble())
        return std::floor(v.toDouble()) == v.toDouble() ? "integer" : "number";
    if (v.isObject())
        return "object";
    const QJsonArray a = v.toArray();
    if (a.isEmpty())
        return "array";
    return a.first().isObject() ? "array of objects" : "array of " + typeOf(a.first()) + "s";
}

void flatten(const QJsonObject &object, const std::string &prefix, Printed &printed)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string path = prefix + it.key().toStdString();
        printed[path].insert(typeOf(it.value()));
        if (it.value().isObject())
            flatten(it.value().toObject(), path + '.', printed);
        for (const QJsonValue &element : it.value().toArray()) {
            if (element.isObject())
                flatten(element.toObject(), path + "[].", printed);
            else
                printed[path].insert(typeOf(QJsonArray {element}));
        }
    }
}

// Standard output as one JSON document (dump's snapshot spans lines), else a document a line
// (watch's JSON Lines).
std::vector<QJsonObject> objectsOf(const CtlRun &run)
{
    QJsonParseError error;
    const QJsonDocument whole
        = QJsonDocument::fromJson(QByteArray::fromStdString(run.outText()), &error);
    if (error.error == QJsonParseError::NoError && whole.isObject())
        return {whole.object()};
    std::vector<QJsonObject> objects;
    for (const std::string &line : run.out) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        objects.push_back(doc.object());
    }
    return objects;
}

// ---- A documented path against a printed one ---------------------------------------------

std::vector<std::string> segments(const std::string &path)
{
    std::vector<std::string> parts;
    std::istringstream in(path);
    for (std::string part; std::getline(in, part, '.');)
        parts.push_back(part);
    return parts;
}

// Whether the printed path is the documented one, "<key>" standing for any parameter key and
// "<port>" for one of ports; key is set to the key that "<key>" stood for.
bool matches(const std::string &documented, const std::string &printed,
             const std::set<std::string> &ports, std::string &key)
{
    const auto want = segments(documented);
    const auto got = segments(printed);
    if (want.size() != got.size())
        return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "<key>" && outputDoc().valueTypes.count(got[i]))
            key = got[i];
        else if (want[i] == "<port>" && ports.count(got[i]))
            continue;
        else if (want[i] != got[i])
            return false;
    }
    return true;
}

std::string typesText(const std::set<std::string> &types)
{
    std::string text;
    for (const std::string &t : types)
        text += (text.empty() ? "" : " or ") + t;
    return text;
}

// Whether a value of type seen is one the documented types allow; "value" is the key's own.
bool allows(std::set<std::string> documented, const std::string &seen, const std::string &key)
{
    if (documented.erase("value")) {
        const auto it = outputDoc().valueTypes.find(key);
        if (it != outputDoc().valueTypes.end())
            documented.insert(it->second.begin(), it->second.end());
    }
    if (documented.count(seen))
        return true;
    if (seen == "integer" && documented.count("number"))
        return true;
    // An empty array is an array of anything.
    return seen == "array"
        && std::any_of(documented.begin(), documented.end(),
                       [](const std::string &t) { return t.rfind("array", 0) == 0; });
}

// ---- The cases ---------------------------------------------------------------------------

enum class Module {
    Steady,
    SensorFault,
    BadCrc, // every reply with a bad CRC
    NoKeep, // answers writes and keeps none
};

struct OutputRow : tkv::test::NamedRow
{
    const char *command; // the page's section
    Module module;
    // After the program's name; LINK is the module's link, DIR a scratch folder, MISSING a
    // device that is not there.
    std::vector<std::string> args;
    // A run made first, as args.
    std::vector<std::string> before = {};
    // Hold the module's line open in this process while the command runs, so that it has a
    // holder, and give the port table an entry for it and one for a missing device.
    bool portTable = false;
    // Kill the module once the command has printed its first line, as an unplugged one.
    bool unplug = false;
    // A history of every kind of sample in DIR/history.sqlite.
    bool history = false;
    // Stop the command by SIGTERM once it has printed its first line (commission's loop).
    bool stop = false;
};

std::vector<std::string> expanded(std::vector<std::string> args, const std::string &link,
                                  const std::string &dir)
{
    for (std::string &a : args) {
        for (const auto &[word, by] :
             {std::pair {"LINK", link}, {"DIR", dir}, {"MISSING", MissingDevice}}) {
            if (const auto at = a.find(word); at != std::string::npos)
                a.replace(at, std::string(word).size(), by);
        }
    }
    return args;
}

std::vector<std::string> moduleArgs(Module m)
{
    switch (m) {
    case Module::SensorFault:
        return {"--sensor-fault"};
    case Module::BadCrc:
        return {"--fault", "crc"};
    case Module::NoKeep:
        return {"--seed", "5", "--temperature", "25.3", "--fault", "nokeep"};
    case Module::Steady:
        break;
    }
    return {"--seed", "5", "--temperature", "25.3"};
}

// The port table of this test process's folder, with its entries while it lives.
class PortsConf
{
public:
    explicit PortsConf(const std::string &text)
        : m_path(std::string(std::getenv("XDG_CONFIG_HOME")) + "/tkv40/ports.conf")
    {
        ::mkdir((std::string(std::getenv("XDG_CONFIG_HOME")) + "/tkv40").c_str(), 0700);
        std::ofstream(m_path) << text;
    }
    ~PortsConf() { ::unlink(m_path.c_str()); }

private:
    std::string m_path;
};

// The command's run with its module killed, or the command stopped by SIGTERM, once the
// command has printed its first line.
CtlRun runUnplugged(SimModule &sim, const std::vector<std::string> &args, const ScratchDir &dir,
                    bool stopCommand = false)
{
    std::vector<std::string> all {TKV40CTL_PATH, "--timeout", "1000"};
    all.insert(all.end(), args.begin(), args.end());
    tkv::test::ChildProcess command;
    CtlRun run;
    if (!command.start(all, dir.file("stderr"))) {
        ADD_FAILURE() << "cannot start " << TKV40CTL_PATH;
        return run;
    }
    EXPECT_FALSE(command.firstLine().empty()) << command.errorOutput();
    if (stopCommand)
        run.exitCode = command.stop(SIGTERM, 30'000);
    else {
        sim.stop(SIGKILL);
        run.exitCode = command.wait(30'000);
    }
    run.out = command.outputLines();
    run.err = command.errorOutput();
    return run;
}

// The command's run on its module; its printed members gathered in printed, its ports in ports.
void runRow(const OutputRow &row, Printed &printed, std::set<std::string> &ports)
{
    SimModule sim(moduleArgs(row.module));
    ASSERT_TRUE(sim.started()) << row.name;
    ScratchDir dir("tkv40ctl-output-doc");
    if (row.history)
        tkv::test::writeHistory(dir.file("history.sqlite"), tkv::test::formatSamples(),
                                tkv::test::May1);
    if (!row.before.empty()) {
        const CtlRun before = runCtl(expanded(row.before, sim.link(), dir.path()));
        ASSERT_EQ(before.exitCode, 0) << row.name << ": " << before.err;
    }
    std::optional<PortsConf> table;
    int held = -1;
    if (row.portTable) {
        table.emplace("7=" + sim.link() + "\n8=" + MissingDevice + "\n");
        held = ::open(sim.link().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(held, 0) << sim.link();
    }
    const std::vector<std::string> args = expanded(row.args, sim.link(), dir.path());
    const CtlRun run
        = row.unplug || row.stop ? runUnplugged(sim, args, dir, row.stop) : runCtl(args);
    if (held >= 0)
        ::close(held);
    EXPECT_NE(run.exitCode, 2) << row.name << ": " << run.err;
    ASSERT_FALSE(run.out.empty()) << row.name << ": " << run.err;
    for (const QJsonObject &o : objectsOf(run))
        flatten(o, {}, printed);
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-p")
            ports.insert(args[i + 1]);
    }
}

const std::vector<OutputRow> &outputRows()
{
    static const std::vector<OutputRow> rows {
        {{"GetAll"}, "get", Module::Steady, {"-p", "LINK", "--json", "get", "all"}},
        {{"GetSensorFault"},
         "get",
         Module::SensorFault,
         {"-p", "LINK", "--json", "get", "temperature", "offset"}},
        {{"GetBadReply"}, "get", Module::BadCrc, {"-p", "LINK", "--json", "get", "temperature"}},
        {{"Set"}, "set", Module::Steady, {"-p", "LINK", "--json", "set", "offset=-1.5", "led=on"}},
        {{"RawReply"}, "raw", Module::Steady, {"-p", "LINK", "--json", "raw", "01 03 00 00 00 01"}},
        {{"RawException"},
         "raw",
         Module::Steady,
         {"-p", "LINK", "--json", "raw", "01 03 00 99 00 01"}},
        {{"Restart"}, "restart", Module::Steady, {"-p", "LINK", "--json", "restart"}},
        {{"DumpSnapshot"}, "dump", Module::Steady, {"-p", "LINK", "dump"}},
        {{"DumpToFile"},
         "dump",
         Module::Steady,
         {"-p", "LINK", "--json", "dump", "-o", "DIR/s.json"}},
        {{"Apply"},
         "apply",
         Module::Steady,
         {"-p", "LINK", "--json", "apply", "DIR/s.json"},
         {"-p", "LINK", "dump", "-o", "DIR/s.json"}},
        {{"Watch"},
         "watch",
         Module::Steady,
         {"-p", "LINK", "--json", "watch", "temperature", "offset", "--count", "2", "--interval",
          "0"}},
        {{"WatchSensorFault"},
         "watch",
         Module::SensorFault,
         {"-p", "LINK", "--json", "watch", "temperature", "--count", "1"}},
        {{"WatchBadReply"},
         "watch",
         Module::BadCrc,
         {"-p", "LINK", "--json", "watch", "temperature", "--count", "1"}},
        {{"WatchUnplugged"},
         "watch",
         Module::Steady,
         {"-p", "LINK", "--json", "watch", "temperature", "--interval", "20"},
         {},
         false,
         true},
        {{"ScanHit"}, "scan", Module::Steady, {"--json", "scan", "-p", "LINK"}},
        {{"ScanDubious"}, "scan", Module::BadCrc, {"--json", "scan", "-p", "LINK"}},
        {{"DoctorOnePort"}, "doctor", Module::Steady, {"--json", "doctor", "LINK"}},
        {{"DoctorSeveralPorts"}, "doctor", Module::Steady, {"--json", "doctor", "LINK", "MISSING"}},
        {{"Ports"}, "ports", Module::Steady, {"--json", "ports"}, {}, true},
        {{"History"},
         "history",
         Module::Steady,
         {"--json", "history", "--database", "DIR/history.sqlite"},
         {},
         false,
         false,
         true},
        {{"CommissionPass"},
         "commission",
         Module::Steady,
         {"-p", "LINK", "--json", "commission", "--assign", "1-1", "--golden", "DIR/g.json",
          "--log", "DIR/log.csv"},
         {"-p", "LINK", "dump", "-o", "DIR/g.json"}},
        {{"CommissionFail"},
         "commission",
         Module::NoKeep,
         {"-p", "LINK", "--json", "commission", "--assign", "9-9", "--golden", "DIR/g.json",
          "--log", "DIR/log.csv"},
         {"-p", "LINK", "dump", "-o", "DIR/g.json"},
         false,
         false,
         true},
        {{"Calibrated"},
         "calibrate",
         Module::Steady,
         {"-p", "LINK", "--json", "calibrate", "--reference", "25.0", "--operator", "A. Tech",
          "--out", "DIR"}},
        {{"CalibrationRefused"},
         "calibrate",
         Module::Steady,
         {"-p", "LINK", "--json", "calibrate", "--reference", "5.0", "--out", "DIR"}},
    };
    return rows;
}

// ---- The tests ---------------------------------------------------------------------------

class DocumentedJson
    : public testing::Test
    , public testing::WithParamInterface<std::string>
{
};

TEST_P(DocumentedJson, NamesEveryMemberPrintedAndNoOther)
{
    const std::string command = GetParam();
    Printed printed;
    std::set<std::string> ports;
    for (const OutputRow &row : outputRows()) {
        if (row.command == command)
            runRow(row, printed, ports);
    }
    ASSERT_FALSE(printed.empty()) << "no case prints " << command;
    const auto &own = outputDoc().members.count(command) ? outputDoc().members.at(command)
                                                         : std::vector<DocMember> {};
    std::vector<DocMember> all = own;
    const auto &common = outputDoc().members.at("");
    all.insert(all.end(), common.begin(), common.end());

    std::set<std::string> seen;
    for (const auto &[path, types] : printed) {
        const DocMember *member = nullptr;
        std::string key;
        for (const DocMember &m : all) {
            if (matches(m.path, path, ports, key)) {
                member = &m;
                break;
            }
        }
        if (!member) {
            ADD_FAILURE() << command << " prints " << path
                          << ", which docs/output.md does not name";
            continue;
        }
        seen.insert(member->path);
        for (const std::string &type : types)
            EXPECT_TRUE(allows(member->types, type, key))
                << command << ": " << path << " is " << type << " where docs/output.md says "
                << typesText(member->types) << (key.empty() ? "" : " (" + key + ")");
    }
    for (const DocMember &m : own)
        EXPECT_TRUE(seen.count(m.path))
            << "docs/output.md names " << command << "'s " << m.path << ", which no case prints";
}

INSTANTIATE_TEST_SUITE_P(Commands, DocumentedJson,
                         testing::Values("get", "set", "raw", "restart", "dump", "apply", "watch",
                                         "scan", "doctor", "ports", "history", "commission",
                                         "calibrate"),
                         [](const testing::TestParamInfo<std::string> &p) { return p.param; });

// The error object's members, which every command shares, are each printed by a failure.
TEST(DocumentedJson, TheErrorObjectIsWhatAFailurePrints)
{
    SimModule sim(moduleArgs(Module::BadCrc));
    ASSERT_TRUE(sim.started());
    Printed printed;
    for (const std::vector<std::string> &args :
         {std::vector<std::string> {"-p", sim.link(), "--json", "get", "temperature"},
          std::vector<std::string> {"-p", MissingDevice, "--json", "get", "temperature"}}) {
        const CtlRun run = runCtl(args);
        EXPECT_NE(run.exitCode, 0);
        for (const QJsonObject &o : objectsOf(run))
            flatten(o, {}, printed);
    }
    for (const DocMember &m : outputDoc().members.at("")) {
        ASSERT_TRUE(printed.count(m.path)) << m.path << " is never printed";
        for (const std::string &type : printed.at(m.path))
            EXPECT_TRUE(allows(m.types, type, {})) << m.path << " is " << type;
    }
    EXPECT_EQ(printed.at("error.fix"), (std::set<std::string> {"null", "string"}));
}

// The table of values has a row for every parameter that get all prints, and no other.
TEST(DocumentedJson, TheValuesAreEveryParameter)
{
    SimModule sim(moduleArgs(Module::Steady));
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl({"-p", sim.link(), "--json", "get", "all"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::set<std::string> printed, documented;
    for (const QString &key : run.json().keys())
        printed.insert(key.toStdString());
    for (const auto &[key, types] : outputDoc().valueTypes)
        documented.insert(key);
    EXPECT_EQ(printed, documented);
}

// Every command of --help has its section.
TEST(DocumentedJson, EveryCommandHasItsSection)
{
    const CtlRun help = runCtl({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    std::set<std::string> commands;
    bool inCommands = false;
    static const std::regex commandLine(R"(^  ([a-z]+)\b.*)");
    for (const std::string &line : help.out) {
        std::smatch m;
        if (line == "Commands:")
            inCommands = true;
        else if (line.empty())
            inCommands = false;
        else if (inCommands && std::regex_match(line, m, commandLine))
            commands.insert(m[1]);
    }
    ASSERT_FALSE(commands.empty()) << help.outText();
    EXPECT_EQ(commands, outputDoc().sections);
}

// The CSV header of every command that prints one.
struct CsvRow : tkv::test::NamedRow
{
    std::vector<std::string> args; // as OutputRow's
    std::vector<std::string> keys = {}; // what "<key>..." stands for
    std::vector<std::string> before = {};
    bool portTable = false;
    bool history = false; // as OutputRow's
};

class DocumentedCsv
    : public testing::Test
    , public testing::WithParamInterface<CsvRow>
{
};

TEST_P(DocumentedCsv, HeaderIsTheDocumentedOne)
{
    const CsvRow &row = GetParam();
    ASSERT_TRUE(outputDoc().csvHeaders.count(row.name)) << "docs/output.md has no CSV header";
    std::string header = outputDoc().csvHeaders.at(row.name);
    if (const auto at = header.find("<key>..."); at != std::string::npos) {
        std::string keys;
        for (const std::string &k : row.keys)
            keys += (keys.empty() ? "" : ",") + k;
        header.replace(at, 8, keys);
    }
    SimModule sim(moduleArgs(Module::Steady));
    ASSERT_TRUE(sim.started());
    ScratchDir dir("tkv40ctl-output-doc");
    if (row.history)
        tkv::test::writeHistory(dir.file("history.sqlite"), tkv::test::formatSamples(),
                                tkv::test::May1);
    if (!row.before.empty()) {
        ASSERT_EQ(runCtl(expanded(row.before, sim.link(), dir.path())).exitCode, 0);
    }
    std::optional<PortsConf> table;
    if (row.portTable)
        table.emplace("7=" + sim.link() + "\n");
    const CtlRun run = runCtl(expanded(row.args, sim.link(), dir.path()));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_GE(run.out.size(), 2u) << run.outText() << run.err;
    EXPECT_EQ(run.out.front(), header);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DocumentedCsv,
    testing::Values(CsvRow {{"get"}, {"-p", "LINK", "--csv", "get", "temperature"}},
                    CsvRow {{"set"}, {"-p", "LINK", "--csv", "set", "led=on"}},
                    CsvRow {{"raw"}, {"-p", "LINK", "--csv", "raw", "01 03 00 00 00 01"}},
                    CsvRow {{"apply"},
                            {"-p", "LINK", "--csv", "apply", "DIR/s.json"},
                            {},
                            {"-p", "LINK", "dump", "-o", "DIR/s.json"}},
                    CsvRow {
                        {"watch"},
                        {"-p", "LINK", "--csv", "watch", "temperature", "offset", "--count", "1"},
                        {"temperature", "offset"}},
                    CsvRow {{"scan"}, {"--csv", "scan", "-p", "LINK"}},
                    CsvRow {{"ports"}, {"--csv", "ports"}, {}, {}, true},
                    CsvRow {{"history"},
                            {"--csv", "history", "--database", "DIR/history.sqlite"},
                            {},
                            {},
                            false,
                            true}),
    [](const testing::TestParamInfo<CsvRow> &p) { return std::string(p.param.name); });

// The page's CSV table names no command that the cases above leave out.
TEST(DocumentedCsv, NamesOnlyTheCommandsChecked)
{
    std::set<std::string> documented;
    for (const auto &[command, header] : outputDoc().csvHeaders)
        documented.insert(command);
    EXPECT_EQ(documented,
              (std::set<std::string> {"get", "set", "raw", "apply", "watch", "scan", "ports",
                                      "history"}));
}

} // namespace
