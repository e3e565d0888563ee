// The service's configuration file: every fault one line with the file, line and reason; a full
// file's every setting; the defaults; the commented example; what a reload changes.

#include "Catalogue.h"
#include "NamedRow.h"
#include "ScratchDir.h"
#include "ServiceConfig.h"

#include <QDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace tkv::service;

// Handed to the parser beside the text and expected back in two places: at the head of each fault
// and in ServiceConfig::file.
const QString File = QStringLiteral("tkv40d.conf");

// A port section that is whole on its own: its header on line 1, path on 2, stations on 3;
// what follows starts on line 4.
std::string portA(const std::string &more = "")
{
    return "[port.a]\npath = /dev/ttyUSB0\nstations = 1\n" + more;
}

// Parses text from memory, with no file on disk. The last argument is the name the service takes
// when the text has no [service] name, which is why OnePortAloneTakesTheDefaults expects "host".
ConfigLoad parse(const std::string &text)
{
    return parseServiceConfig(QString::fromStdString(text), File, QStringLiteral("host"));
}

// The name comes from the base and so stands first in each row. It becomes part of the test's
// name, which GoogleTest limits to letters, digits and underscores. The text is a std::string
// because most rows build it with portA().
struct BadRow : tkv::test::NamedRow
{
    std::string text;
    int line; // 0: the file as a whole
    const char *reason;
};

class BadFile
    : public testing::Test
    , public testing::WithParamInterface<BadRow>
{
};

// Holds the three promises of a fault: no config comes with it, it starts with the place, and it
// stays on one line. The reason is looked for anywhere in the message, so a row may quote just the
// part that matters to it.
TEST_P(BadFile, IsOneLineWithTheFileLineAndReason)
{
    const BadRow &row = GetParam();
    const ConfigLoad load = parse(row.text);
    EXPECT_FALSE(load.config);
    const QString where = row.line ? QStringLiteral("%1:%2: ").arg(File).arg(row.line)
                                   : QStringLiteral("%1: ").arg(File);
    EXPECT_TRUE(load.error.startsWith(where)) << load.error.toStdString();
    EXPECT_TRUE(load.error.contains(QString::fromUtf8(row.reason))) << load.error.toStdString();
    EXPECT_FALSE(load.error.contains(QLatin1Char('\n'))) << load.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadFile,
    testing::Values(
        BadRow {"UnknownSection", portA("[htp]\n"), 4, "unknown section [htp]"},
        BadRow {"UnknownKey", portA("bauds = 9600\n"), 4, "unknown key bauds in [port.a]"},
        BadRow {"KeyTwice", portA("path = /dev/ttyUSB1\n"), 4,
                "path given twice in [port.a] (first at line 2)"},
        BadRow {"SectionTwice", "[http]\nlisten = 127.0.0.1:1\n\n[http]\n", 4,
                "section [http] given twice (first at line 1)"},
        BadRow {"KeyBeforeAnySection", "# a comment\nbaud = 9600\n", 2, "baud outside any section"},
        BadRow {"NeitherSectionNorKey", portA("polling fast\n"), 4,
                "neither a [section] nor key = value: 'polling fast'"},
        BadRow {"UnclosedSection", "[port.a\n", 1, "a section's name ends with ']'"},
        BadRow {"EmptyValue", portA("baud =\n"), 4, "baud has no value"},
        BadRow {"RateNoModuleHas", portA("baud = 9601\n"), 4,
                "baud must be one of the module's rates (300 600"},
        BadRow {"Parity", portA("parity = mark\n"), 4,
                "parity must be none, odd or even, not 'mark'"},
        BadRow {"StopBits", portA("stop_bits = 3\n"), 4, "stop_bits must be 1, 1.5 or 2, not '3'"},
        BadRow {"StationZero", "[port.a]\npath = /dev/ttyUSB0\nstations = 0-3\n", 3,
                "stations must be scan or a list of stations 1 to 247 and ranges such as "
                "1-8,12, not '0-3'"},
        BadRow {"StationAboveRange", "[port.a]\npath = /x\nstations = 1,248\n", 3, "not '248'"},
        BadRow {"RangeBackwards", "[port.a]\npath = /x\nstations = 8-1\n", 3, "not '8-1'"},
        BadRow {"StationTwice", "[port.a]\npath = /x\nstations = 1-4, 3\n", 3,
                "stations name station 3 twice"},
        BadRow {"StationsEmptyPart", "[port.a]\npath = /x\nstations = 1,,2\n", 3, "not ''"},
        BadRow {"UnknownParameter", portA("keys = temperature, tempreature\n"), 4,
                "keys: 'tempreature' is no parameter the module can read"},
        BadRow {"CommandAsKey", portA("keys = restart\n"), 4, "keys: 'restart' is no parameter"},
        BadRow {"KeyTwiceInKeys", portA("keys = offset,temperature, offset\n"), 4,
                "keys name offset twice"},
        BadRow {"IntervalBelowMs", portA("interval = 0.0005\n"), 4,
                "interval must be seconds above 0"},
        BadRow {"IntervalZero", portA("interval = 0\n"), 4, "not '0'"},
        BadRow {"IntervalNegative", portA("interval = -1\n"), 4, "not '-1'"},
        BadRow {"IntervalWithComma", portA("interval = 1,5\n"), 4, "not '1,5'"},
        BadRow {"IntervalAboveADay", portA("interval = 86400.001\n"), 4, "up to 86400"},
        BadRow {"Boolean", portA("rs485 = maybe\n"), 4, "rs485 must be true or false, not 'maybe'"},
        BadRow {"NoPath", "[port.a]\nstations = 1\n", 1, "[port.a] has no path"},
        BadRow {"NoStations", "[port.a]\npath = /dev/ttyUSB0\n", 1,
                "[port.a] has no stations (a list such as 1-8,12, or scan)"},
        BadRow {"PortNameWithSpace", "[port.bus 1]\npath = /x\nstations = 1\n", 1,
                "a port's name (after 'port.') must be up to 64 letters, digits, '-' and '_', "
                "not 'bus 1'"},
        BadRow {"PortWithoutName", "[port.]\n", 1, "not ''"},
        BadRow {"SamePathTwice", portA("[port.b]\nstations = 2\npath = /dev/ttyUSB0\n"), 6,
                "path /dev/ttyUSB0 is [port.a]'s already (line 1)"},
        BadRow {"ListenByName", portA("[http]\nlisten = localhost:9640\n"), 5,
                "listen must be ADDRESS:PORT"},
        BadRow {"ListenPortTooHigh", portA("[http]\nlisten = 127.0.0.1:70000\n"), 5,
                "not '127.0.0.1:70000'"},
        BadRow {"ListenIpv6WithoutBrackets", portA("[http]\nlisten = ::1:9640\n"), 5,
                "not '::1:9640'"},
        BadRow {"ListenWithoutPort", portA("[http]\nlisten = 127.0.0.1\n"), 5, "not '127.0.0.1'"},
        BadRow {"HostsWithASpace", portA("[http]\nhosts = plant-1, plant pc\n"), 5,
                "hosts must be a comma list of host names (such as plant-pc-1, "
                "plant-pc-1.example.org), not 'plant pc'"},
        BadRow {"HostsEmptyItem", portA("[http]\nhosts = plant-1,,x\n"), 5, "not ''"},
        BadRow {"HistoryRelativePath", portA("[history]\npath = history.sqlite\n"), 5,
                "path must be an absolute path, not 'history.sqlite'"},
        BadRow {"RetentionZero", portA("[history]\nretention_days = 0\n"), 5,
                "retention_days must be whole days 1 to 36500, not '0'"},
        BadRow {"RetentionDecimal", portA("[history]\nretention_days = 1.5\n"), 5, "not '1.5'"},
        BadRow {"MqttWithoutHost", portA("[mqtt]\nport = 1883\n"), 4, "[mqtt] has no host"},
        BadRow {"MqttPasswordWithoutUser",
                portA("[mqtt]\nhost = broker\npassword_file = /etc/tkv40/pw\n"), 6,
                "password_file needs a username"},
        BadRow {"MqttPort", portA("[mqtt]\nhost = broker\nport = 0\n"), 6,
                "port must be 1 to 65535, not '0'"},
        BadRow {"ServiceName", "[service]\nname = plant a\n", 2,
                "name must be up to 64 letters, digits, '-' and '_', not 'plant a'"},
        BadRow {"NoPortSection", "[http]\nlisten = 127.0.0.1:9640\n", 0,
                "no [port.NAME] section: nothing to poll"},
        BadRow {"Empty", "", 0, "no [port.NAME] section"}),
    [](const testing::TestParamInfo<BadRow> &row) { return std::string(row.param.name); });

// One text mixes the spellings the parser has to take, so that a setting lost to any of them shows
// up as a wrong member below.
TEST(ServiceConfig, FullFileGivesEverySetting)
{
    // Starts with a UTF-8 byte order mark, and its first three lines end in CR LF where the rest
    // end in LF. Had the mark stayed in the text, the first line would no longer start with '#';
    // had the CR stayed, the service's name would end in it. Both kinds of comment, '#' and ';',
    // occur, as do spaces around a path.
    const ConfigLoad load = parse("\xEF\xBB\xBF# the plant's buses\r\n"
                                  "[service]\r\n"
                                  "name = plant-a\r\n"
                                  "[port.west]\n"
                                  "  path = rfc2217://10.0.0.20:4001  \n"
                                  "baud = 19200\n"
                                  "parity = even\n"
                                  "stop_bits = 1.5\n"
                                  "stations = 12, 1-3,7\n"
                                  "keys = temperature,offset\n"
                                  "interval = 0.25\n"
                                  "allow_line_changes = yes\n"
                                  "rs485 = true\n"
                                  "; a second bus\n"
                                  "[port.east_2]\n"
                                  "path = /dev/serial/by-id/usb-FTDI#1\n"
                                  "stations = scan\n"
                                  "[http]\n"
                                  "listen = [::1]:8080\n"
                                  "[history]\n"
                                  "path = /var/lib/tkv40/history.sqlite\n"
                                  "retention_days = 90\n"
                                  "[mqtt]\n"
                                  "host = broker.example.com\n"
                                  "username = tkv40\n"
                                  "password_file = /etc/tkv40/mqtt-password\n"
                                  "ca_file = /etc/ssl/certs/ca.pem\n");
    // ASSERT rather than EXPECT, as the next line dereferences the config; the message shows the
    // parser's own reason.
    ASSERT_TRUE(load.config) << load.error.toStdString();
    const ServiceConfig &c = *load.config;
    EXPECT_EQ(c.file, File);
    EXPECT_EQ(c.serviceName, "plant-a");
    ASSERT_EQ(c.ports.size(), 2u);
    // Ports keep the order of the file, so west is first.
    const PortConfig &west = c.ports[0];
    EXPECT_EQ(west.name, "west");
    // The line of the section's header. The CR LF lines before it count once each: comment,
    // [service], name, then [port.west] on 4.
    EXPECT_EQ(west.line, 4);
    // The spaces before the key and after the value are gone.
    EXPECT_EQ(west.path, "rfc2217://10.0.0.20:4001");
    EXPECT_EQ(west.baud, 19200);
    EXPECT_EQ(west.parity, "even");
    // Kept as text, like parity, so "1.5" stays as written and needs no rounding.
    EXPECT_EQ(west.stopBits, "1.5");
    EXPECT_FALSE(west.scan);
    // Ranges are spread out and the whole list sorted: "12, 1-3,7" becomes 1, 2, 3, 7, 12.
    EXPECT_EQ(west.stations, (std::vector<int> {1, 2, 3, 7, 12}));
    // Unlike the stations, the keys stay in the order given: sorted by name, offset would come
    // first.
    EXPECT_EQ(west.keys, (std::vector<QString> {"temperature", "offset"}));
    // The file gives seconds and the config holds milliseconds: 0.25 s is 250. The row
    // IntervalBelowMs refuses 0.0005 s, which would be half a millisecond.
    EXPECT_EQ(west.intervalMs, 250);
    // The file says "yes" here, "true" for rs485 and "on" in the reload test; all three spellings
    // switch a setting on.
    EXPECT_TRUE(west.allowLineChanges);
    EXPECT_TRUE(west.rs485);
    const PortConfig &east = c.ports[1];
    EXPECT_EQ(east.path, "/dev/serial/by-id/usb-FTDI#1"); // no comment after a value
    EXPECT_TRUE(east.scan);
    // With scan the list stays empty, so code that reads stations has to look at scan first.
    EXPECT_TRUE(east.stations.empty());
    // Without a keys line a port polls temperature alone.
    EXPECT_EQ(east.keys, (std::vector<QString> {"temperature"}));
    // No interval given is kept as unset and not replaced by a number, so whoever reads it can
    // tell the two apart.
    EXPECT_FALSE(east.intervalMs);
    // The brackets only part an IPv6 address from its port and are not kept. Without them
    // "::1:9640" is refused, as the row ListenIpv6WithoutBrackets shows.
    EXPECT_EQ(c.http.address, "::1");
    EXPECT_EQ(c.http.port, 8080);
    EXPECT_EQ(c.history.path, "/var/lib/tkv40/history.sqlite");
    EXPECT_EQ(c.history.retentionDays, 90);
    ASSERT_TRUE(c.mqtt);
    EXPECT_EQ(c.mqtt->host, "broker.example.com");
    EXPECT_EQ(c.mqtt->port, DefaultMqttTlsPort); // TLS without a port given
    EXPECT_EQ(c.mqtt->username, "tkv40");
    EXPECT_EQ(c.mqtt->passwordFile, "/etc/tkv40/mqtt-password");
    EXPECT_EQ(c.mqtt->caFile, "/etc/ssl/certs/ca.pem");
}

// Port 0 is valid for listen, where the system then picks a free one, though the port of [mqtt]
// refuses it.
TEST(ServiceConfig, HttpTakesHostNamesAndAPortTheSystemPicks)
{
    const ConfigLoad load
        = parse(portA("[http]\nlisten = 127.0.0.1:0\nhosts = Plant-1, plant-1.example.org\n"));
    ASSERT_TRUE(load.config) << load.error.toStdString();
    EXPECT_EQ(load.config->http.port, 0);
    // Names keep the capitals they were written with, so a comparison that should ignore case has
    // to see to it itself.
    EXPECT_EQ(load.config->http.hosts, (std::vector<QString> {"Plant-1", "plant-1.example.org"}));
    // A copy with one host fewer differs in nothing else, so the change reported for http can only
    // come from the list of hosts.
    ServiceConfig other = *load.config;
    other.http.hosts.pop_back();
    EXPECT_TRUE(compareConfigs(*load.config, other).http);
}

// Pins what a file may leave out. Changing a default changes how existing files behave, and some
// of these values are also what the reload test sets its changed settings against.
TEST(ServiceConfig, OnePortAloneTakesTheDefaults)
{
    const ConfigLoad load = parse(portA());
    ASSERT_TRUE(load.config) << load.error.toStdString();
    const ServiceConfig &c = *load.config;
    EXPECT_EQ(c.serviceName, "host");
    const PortConfig &p = c.ports.at(0);
    EXPECT_EQ(p.baud, 9600);
    EXPECT_EQ(p.parity, "none");
    EXPECT_EQ(p.stopBits, "1");
    EXPECT_EQ(p.keys, (std::vector<QString> {"temperature"}));
    // Unset, not zero: the parser refuses an interval of 0, so no file can give that value.
    EXPECT_FALSE(p.intervalMs);
    EXPECT_FALSE(p.allowLineChanges);
    EXPECT_FALSE(p.rs485);
    EXPECT_EQ(c.http.address, "127.0.0.1");
    EXPECT_EQ(c.http.port, DefaultHttpPort);
    // Stays empty in the config; historyPathOf turns it into a real path later, as that depends on
    // how the service runs.
    EXPECT_TRUE(c.history.path.isEmpty());
    EXPECT_EQ(c.history.retentionDays, 30);
    EXPECT_FALSE(c.mqtt);
    // Without a ca_file the broker's port is the plain one; the full file above, which has a
    // ca_file, gets the TLS port.
    const ConfigLoad plain = parse(portA("[mqtt]\nhost = 127.0.0.1\n"));
    ASSERT_TRUE(plain.config);
    EXPECT_EQ(plain.config->mqtt->port, DefaultMqttPort);
}

// Guards the example against going stale in two ways: it must still parse, and its comment must
// still list the rates the catalogue holds.
TEST(ServiceConfig, TheInstalledExampleParsesAndListsTheModulesRates)
{
    // The build defines TKV_EXAMPLE_CONFIG as a string literal with the example's path.
    const ConfigLoad load = loadServiceConfig(QStringLiteral(TKV_EXAMPLE_CONFIG));
    ASSERT_TRUE(load.config) << load.error.toStdString();
    EXPECT_FALSE(load.config->ports.empty());
    // Read a second time as raw text, because the rates stand in a comment and the parsed config
    // holds no comments.
    std::ifstream in(TKV_EXAMPLE_CONFIG);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // All rates on one line, parted by single spaces, the way the comment writes them.
    std::string rates = tkv::catalogue::ratesText(" ");
    // The comment lists them over two lines.
    const std::size_t cut = rates.find(" 43000");
    // The text before the cut must stand on one line of the example and the text from 43000 on
    // another; cut + 1 skips the space between them, where the comment breaks. Wrapping the
    // comment at another rate means moving the cut along with it.
    EXPECT_NE(text.find(rates.substr(0, cut)), std::string::npos) << rates;
    EXPECT_NE(text.find(rates.substr(cut + 1)), std::string::npos) << rates;
}

// A missing file has a fixed message and is compared whole. For a folder only the name at the
// front is checked, so the wording of the reason stays free.
TEST(ServiceConfig, AFileThatCannotBeReadIsNamed)
{
    tkv::test::ScratchDir dir;
    const QString missing = QString::fromStdString(dir.file("none.conf"));
    EXPECT_EQ(loadServiceConfig(missing).error, missing + ": no such file");
    const QString folder = QString::fromStdString(dir.path());
    EXPECT_TRUE(loadServiceConfig(folder).error.startsWith(folder + ": ")) << folder.toStdString();
    EXPECT_FALSE(loadServiceConfig(folder).config);
}

// The second argument picks the system-wide folder when true and the user's state folder when
// false. A configured path goes before the user's folder.
TEST(ServiceConfig, TheHistoryIsWhereConfiguredOrInTheStateFolder)
{
    HistoryConfig h;
    EXPECT_EQ(historyPathOf(h, true), "/var/lib/tkv40/history.sqlite");
    // The environment belongs to the whole process, so the variable is removed again below.
    // historyPathOf has to read it on each call, as the value changes between calls here.
    qputenv("XDG_STATE_HOME", "/tmp/tkv40-state");
    EXPECT_EQ(historyPathOf(h, false), "/tmp/tkv40-state/tkv40/history.sqlite");
    // A relative folder is ignored as if the variable were not set; otherwise the history would
    // land wherever the service happened to be started.
    qputenv("XDG_STATE_HOME", "relative");
    EXPECT_EQ(historyPathOf(h, false), QDir::homePath() + "/.local/state/tkv40/history.sqlite");
    qunsetenv("XDG_STATE_HOME");
    h.path = "/srv/history.sqlite";
    EXPECT_EQ(historyPathOf(h, false), "/srv/history.sqlite");
}

// Ports are matched by name, so one reload can keep, change, remove and add ports side by side;
// the other sections are each a single yes or no.
TEST(ServiceConfig, ReloadComparesEachPortSectionAndTheOtherSections)
{
    // Dereferences without a check, so the texts given to it must be valid; a fault in one would
    // be undefined behaviour, not a failed test.
    const auto config = [](const std::string &text) { return *parse(text).config; };
    const ServiceConfig before = config("[port.a]\npath = /dev/ttyUSB0\nstations = 1\n"
                                        "[port.b]\npath = /dev/ttyUSB1\nstations = 1-3\n"
                                        "[port.c]\npath = /dev/ttyUSB2\nstations = scan\n"
                                        "[http]\nlisten = 127.0.0.1:9640\n");
    // a: moved down by a comment only; b: one station more; c: gone; d: new.
    const ServiceConfig after = config("# moved\n[port.a]\npath = /dev/ttyUSB0\nstations = 1\n"
                                       "[port.b]\npath = /dev/ttyUSB1\nstations = 1-4\n"
                                       "[port.d]\npath = /dev/ttyUSB3\nstations = 5\n"
                                       "[http]\nlisten = 127.0.0.1:9640\n"
                                       "[history]\nretention_days = 7\n");
    const ConfigChanges c = compareConfigs(before, after);
    EXPECT_EQ(c.unchanged, (std::vector<QString> {"a"}));
    EXPECT_EQ(c.changed, (std::vector<QString> {"b"}));
    EXPECT_EQ(c.removed, (std::vector<QString> {"c"}));
    EXPECT_EQ(c.added, (std::vector<QString> {"d"}));
    // Both texts give the same listen address, so http is unchanged although the sections around
    // it moved.
    EXPECT_FALSE(c.http);
    // The section is new, but what counts is the value: 7 days against the default of 30.
    EXPECT_TRUE(c.history);
    EXPECT_FALSE(c.mqtt);
    EXPECT_FALSE(c.serviceName);

    // Each setting of a port counts.
    for (const char *line : {"baud = 19200", "parity = odd", "stop_bits = 2", "keys = offset",
                             "interval = 2", "allow_line_changes = true", "rs485 = on"}) {
        // Compared with a bare portA(), which holds the defaults, so each line has to set
        // something else: 19200 against 9600, odd against none, offset against temperature. A new
        // port setting needs a line in this list, or a reload could miss it unnoticed.
        const ServiceConfig changed = config(portA(std::string(line) + "\n"));
        EXPECT_EQ(compareConfigs(config(portA()), changed).changed, (std::vector<QString> {"a"}))
            << line;
    }
}

} // namespace
