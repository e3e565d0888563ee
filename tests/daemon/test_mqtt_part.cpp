// What the service's MQTT side is given of its configuration: the ports as the bridge sees them,
// its settings from [mqtt], and the modules that leave at a reload.

#include "MqttPart.h"
#include "NamedRow.h"

#include <gtest/gtest.h>

namespace {

using namespace tkv;
using service::mqtt::ModuleRef;

// Builds a port section polling temperature and offset, its path made from the name: "bus1" gives
// "/dev/ttybus1". allowLineChanges keeps its default, which the settings test below expects to be
// false.
service::PortConfig port(const char *name, std::vector<int> stations, bool scan = false)
{
    service::PortConfig p;
    p.name = name;
    p.path = QString("/dev/tty") + name;
    p.stations = std::move(stations);
    p.scan = scan;
    p.keys = {"temperature", "offset"};
    return p;
}

// One reload case. The first braces of a row fill NamedRow, whose printed form becomes the test's
// suffix, so it must be unique and hold only letters, digits and underscores.
struct Leaving : test::NamedRow
{
    std::vector<service::PortConfig> ports; // the configuration after the reload
    std::vector<ModuleRef> leave;
};

class ModulesLeaving : public testing::TestWithParam<Leaving>
{
};

// Each row starts from the same three published modules, and only the configuration after the
// reload differs. Both sides are turned into pairs, which compare and print without asking
// anything of ModuleRef; as vectors they must also agree in order.
TEST_P(ModulesLeaving, AreThoseTheConfigurationNoLongerPolls)
{
    const std::vector<ModuleRef> published {{"bus1", 1}, {"bus1", 2}, {"bus2", 7}};
    service::ServiceConfig config;
    config.ports = GetParam().ports;
    std::vector<std::pair<QString, int>> left, expected;
    for (const ModuleRef &m : daemon::modulesLeaving(published, config))
        left.emplace_back(m.port, m.station);
    for (const ModuleRef &m : GetParam().leave)
        expected.emplace_back(m.port, m.station);
    EXPECT_EQ(left, expected);
}

// With stations 1 and 2 of bus1 published and {1, 3} configured, only 2 leaves: 3 is new and does
// not belong in the result. A scanning port lists no stations, yet its 1 and 2 stay, since an
// empty list there does not mean that nothing is polled.
INSTANTIATE_TEST_SUITE_P(
    Reload, ModulesLeaving,
    testing::Values(
        Leaving {{"nothing_changed"}, {port("bus1", {1, 2}), port("bus2", {7})}, {}},
        Leaving {{"a_port_gone"}, {port("bus1", {1, 2})}, {{"bus2", 7}}},
        Leaving {{"a_station_dropped"}, {port("bus1", {1, 3}), port("bus2", {7})}, {{"bus1", 2}}},
        Leaving {{"a_scanning_port_keeps_what_it_found"},
                 {port("bus1", {}, true), port("bus2", {7})},
                 {}},
        Leaving {{"every_port_gone"}, {}, {{"bus1", 1}, {"bus1", 2}, {"bus2", 7}}}),
    testing::PrintToStringParamName());

TEST(MqttPart, TakesTheBrokerFromMqttAndThePortsKeysAndLineChanges)
{
    service::ServiceConfig config;
    config.serviceName = "plant";
    config.ports = {port("bus1", {1}), port("bus2", {7})};
    // The second port differs from the first in both keys and line changes, so settings taken from
    // the wrong port would show.
    config.ports[1].allowLineChanges = true;
    config.ports[1].keys = {"temperature"};
    config.mqtt = service::MqttConfig {"broker.example.org", 8883, "tkv40d",
                                       "/etc/tkv40/mqtt.password", "/etc/ssl/plant-ca.pem"};
    const std::vector<service::mqtt::MqttPort> ports = daemon::mqttPortsOf(config);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, "bus1");
    EXPECT_EQ(ports[0].keys, (std::vector<QString> {"temperature", "offset"}));
    EXPECT_FALSE(ports[0].allowLineChanges);
    EXPECT_EQ(ports[1].keys, (std::vector<QString> {"temperature"}));
    EXPECT_TRUE(ports[1].allowLineChanges);

    const service::mqtt::MqttSettings s = daemon::mqttSettingsOf(config, {});
    EXPECT_EQ(s.host, "broker.example.org");
    EXPECT_EQ(s.port, 8883);
    EXPECT_EQ(s.username, "tkv40d");
    EXPECT_EQ(s.passwordFile, "/etc/tkv40/mqtt.password");
    EXPECT_EQ(s.caFile, "/etc/ssl/plant-ca.pem");
    EXPECT_EQ(s.serviceName, "plant");
    // Nothing above sets a version, so the test asks only that there is one.
    EXPECT_FALSE(s.version.isEmpty());
}

} // namespace
