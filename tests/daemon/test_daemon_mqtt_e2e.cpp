// tkv40d on MQTT end to end: the program started as its own process over a bus of virtual
// modules (tkv40-sim), publishing to a real mosquitto broker of the test's own (127.0.0.1, a
// password file, no anonymous access), watched and driven by a client of the test: the
// discovery document, state and availability of every module, a module made silent and
// answering again, sets written, read back and answered, sets refused, hostile payloads, a
// module leaving at a reload, the broker stopped and started again while polling and the
// history go on, the service's own availability at its stop and by the broker's last will,
// and a password file that others may read refused at start.

#include "ChildProcess.h"
#include "Deadline.h"
#include "HistoryReader.h"
#include "Mosquitto.h"
#include "ScratchDir.h"
#include "SimBus.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {

using namespace tkv;
using test::ChildProcess;
using test::MqttPeer;
using test::SimBus;
using test::waitUntil;

constexpr const char *ServicePassword = "service-secret";
constexpr const char *PeerPassword = "peer-secret";

QJsonObject json(const std::string &payload)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
}

bool isTopic(const MqttPeer::Message &m, const std::string &topic)
{
    return m.topic == topic;
}

std::string stateTopic(int station)
{
    return "tkv40/plant_bus_" + std::to_string(station) + "/state";
}
std::string availabilityTopic(int station)
{
    return "tkv40/plant_bus_" + std::to_string(station) + "/availability";
}
std::string discoveryTopic(int station)
{
    return "homeassistant/device/tkv40_plant_bus_" + std::to_string(station) + "/config";
}
const std::string SetTopic = "tkv40/plant_bus_1/set";
const std::string ResultTopic = "tkv40/plant_bus_1/set/result";
const std::string ServiceTopic = "tkv40/service/plant/availability";

// The broker, the bus, and tkv40d between them, each in folders of its own.
class DaemonMqtt : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *v : {"XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"})
            ::setenv(v, m_dir.path().c_str(), 1);
        ::unsetenv("STATE_DIRECTORY");
        ASSERT_TRUE(m_brokerDir.valid());
        ASSERT_TRUE(m_broker.start(m_brokerDir.path(),
                                   {{"tkv40d", ServicePassword}, {"peer", PeerPassword}}))
            << m_broker.log();
        ASSERT_TRUE(m_bus.started());
        const std::string password = m_dir.file("mqtt.password");
        std::ofstream(password) << ServicePassword << '\n';
        ASSERT_EQ(::chmod(password.c_str(), 0600), 0);
        ASSERT_TRUE(
            m_peer.connect(m_broker.port(), "peer", PeerPassword, {"tkv40/#", "homeassistant/#"}));
    }

    std::string history() const { return m_dir.file("history.sqlite"); }

    void configure(const std::string &stations)
    {
        std::ofstream(m_dir.file("tkv40d.conf"), std::ios::trunc)
            << "[service]\nname = plant\n"
            << "[port.bus]\npath = " << m_bus.link() << "\nstations = " << stations
            << "\nkeys = temperature, offset\ninterval = 0.2\n"
            << "[http]\nlisten = 127.0.0.1:0\n"
            << "[history]\npath = " << history() << "\n"
            << "[mqtt]\nhost = 127.0.0.1\nport = " << m_broker.port()
            << "\nusername = tkv40d\npassword_file = " << m_dir.file("mqtt.password") << "\n";
    }

    bool startService()
    {
        return m_service.start({TKV40D_PATH, "--config", m_dir.file("tkv40d.conf")},
                               m_dir.file("stderr"))
            && waitUntil([&] { return logSays("MQTT: connected to 127.0.0.1"); });
    }

    bool logSays(const std::string &words) const
    {
        return m_service.errorOutput().find(words) != std::string::npos;
    }

    // The first message from now on, or retained, on topic for which match holds.
    std::optional<MqttPeer::Message>
    waitOn(const std::string &topic,
           const std::function<bool(const QJsonObject &, const std::string &)> &match)
    {
        return m_peer.waitFor([&](const MqttPeer::Message &m) {
            return isTopic(m, topic) && match(json(m.payload), m.payload);
        });
    }

    bool waitForPayload(const std::string &topic, const std::string &payload)
    {
        return bool(m_peer.waitFor(
            [&](const MqttPeer::Message &m) { return isTopic(m, topic) && m.payload == payload; }));
    }

    // The answers on the set's result topic so far, in order.
    std::vector<QJsonObject> answers() const
    {
        std::vector<QJsonObject> all;
        for (const MqttPeer::Message &m : m_peer.messages())
            if (isTopic(m, ResultTopic))
                all.push_back(json(m.payload));
        return all;
    }
    // Publishes a set and waits for its answer: the one after those before it.
    std::optional<QJsonObject> set(const std::string &payload)
    {
        const std::size_t before = answers().size();
        if (!m_peer.publish(SetTopic, payload))
            return std::nullopt;
        const auto a = m_peer.nth(ResultTopic, before);
        if (!a)
            return std::nullopt;
        return json(a->payload);
    }

    // The times of the temperature samples of station in the history, ascending.
    std::vector<qint64> historyTimes(int station) const
    {
        std::vector<qint64> times;
        service::HistoryReader reader;
        QString error;
        if (!reader.open(QString::fromStdString(history()), error))
            return times;
        service::HistoryFilter filter;
        filter.station = station;
        filter.key = QStringLiteral("temperature");
        reader.samples(
            filter,
            [&](const service::Sample &s) {
                times.push_back(s.timeMs);
                return true;
            },
            error);
        std::sort(times.begin(), times.end());
        return times;
    }

    test::ScratchDir m_dir {"tkv40d-mqtt-e2e"};
    test::ScratchDir m_brokerDir {"tkv40d-mqtt-broker"};
    test::MosquittoBroker m_broker;
    SimBus m_bus {{1, 2, 3}, "23.5"};
    MqttPeer m_peer;
    ChildProcess m_service;
};

TEST_F(DaemonMqtt, EveryModuleFoundItsSetsAnsweredAndItsAvailabilityFollowed)
{
    configure("1-3");
    ASSERT_TRUE(startService()) << m_service.errorOutput();

    // Discovery, state and availability of every module of the bus, retained.
    for (int station : {1, 2, 3}) {
        SCOPED_TRACE(station);
        const auto state = waitOn(stateTopic(station), [](const QJsonObject &s, auto &) {
            return s["temperature"].toDouble() == 23.5 && s["id"].isDouble();
        });
        ASSERT_TRUE(state) << m_service.errorOutput();
        const auto discovery = waitOn(discoveryTopic(station), [](const QJsonObject &d, auto &) {
            return !d["dev"].toObject()["sn"].toString().isEmpty();
        });
        ASSERT_TRUE(discovery);
        const QJsonObject d = json(discovery->payload);
        const QString name = "plant_bus_" + QString::number(station);
        EXPECT_EQ(d["dev"].toObject()["ids"].toArray(), QJsonArray {name});
        EXPECT_EQ(d["dev"].toObject()["mdl"].toString(), "TKV40");
        EXPECT_EQ(d["dev"].toObject()["sn"].toString(),
                  QString::number(json(state->payload)["id"].toInt()));
        EXPECT_EQ(d["cmps"].toObject()["temperature"].toObject()["dev_cla"], "temperature");
        EXPECT_EQ(d["cmps"].toObject()["offset"].toObject()["cmd_t"], "tkv40/" + name + "/set");
        EXPECT_TRUE(waitForPayload(availabilityTopic(station), "online"));
    }
    EXPECT_TRUE(waitForPayload(ServiceTopic, "online"));

    // A set of the offset, written between polls, read back and answered; the next states
    // show it.
    const auto written = set(R"({"offset": -0.3})");
    ASSERT_TRUE(written) << m_service.errorOutput();
    EXPECT_EQ(*written, (QJsonObject {{"key", "offset"}, {"value", -0.3}, {"ok", true}}));
    EXPECT_TRUE(
        waitOn(stateTopic(1), [](const QJsonObject &s, auto &) { return s["offset"] == -0.3; }));

    // Refused with the reason, nothing written: out of range, a line key, hostile payloads.
    const struct
    {
        std::string payload;
        const char *reason;
    } refused[] = {
        {R"({"offset": 20})", "offset must be -12.8 to 12.7"},
        {R"({"station": 9})", "station changes the module's line"},
        {R"({"restart": true})", "restart is refused on MQTT"},
        {R"({"colour": 1})", "unknown key 'colour'"},
        {R"({offset: -0.3})", "not a set"},
        {R"({"offset": {"nested": 1}})", ""},
        {std::string(5000, '{'), "over the limit of 4096"},
        {"\xff\xfe", ""},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.payload.substr(0, 40));
        const auto a = set(r.payload);
        ASSERT_TRUE(a);
        EXPECT_EQ((*a)["ok"], false);
        EXPECT_NE((*a)["reason"].toString().toStdString().find(r.reason), std::string::npos)
            << (*a)["reason"].toString().toStdString();
    }
    // Polling went on: a state after the refusals still holds the offset written.
    m_peer.clear();
    EXPECT_TRUE(
        waitOn(stateTopic(1), [](const QJsonObject &s, auto &) { return s["offset"] == -0.3; }));

    // A module made silent goes offline, and online again once it answers.
    ASSERT_TRUE(m_bus.silence({2}));
    EXPECT_TRUE(waitForPayload(availabilityTopic(2), "offline")) << m_service.errorOutput();
    m_peer.clear();
    ASSERT_TRUE(m_bus.silence({}));
    EXPECT_TRUE(waitForPayload(availabilityTopic(2), "online")) << m_service.errorOutput();

    // A reload without station 3: its discovery document, state and availability emptied.
    configure("1-2");
    ASSERT_EQ(::kill(m_service.pid(), SIGHUP), 0);
    for (const std::string &topic : {discoveryTopic(3), stateTopic(3), availabilityTopic(3)})
        EXPECT_TRUE(waitForPayload(topic, "")) << topic << '\n' << m_service.errorOutput();

    // The stop says the service is offline, by a publish of its own.
    m_peer.clear();
    EXPECT_EQ(m_service.stop(SIGTERM), 0) << m_service.errorOutput();
    EXPECT_TRUE(waitForPayload(ServiceTopic, "offline"));
}

TEST_F(DaemonMqtt, TheBrokerGoneAndBackGetsTheStateWhilePollingAndTheHistoryWentOn)
{
    configure("1-2");
    ASSERT_TRUE(startService()) << m_service.errorOutput();
    ASSERT_TRUE(waitOn(stateTopic(1), [](auto &, auto &) { return true; }));

    ASSERT_TRUE(m_broker.stop());
    ASSERT_TRUE(waitUntil([&] { return logSays("MQTT: lost 127.0.0.1"); }))
        << m_service.errorOutput();
    // While the broker is away polling goes on into the history.
    const std::size_t before = historyTimes(1).size();
    ASSERT_TRUE(waitUntil([&] { return historyTimes(1).size() >= before + 10; }));
    const qint64 awayUntil = historyTimes(1).back();

    m_peer.clear();
    ASSERT_TRUE(m_broker.start(
        m_brokerDir.path(), {{"tkv40d", ServicePassword}, {"peer", PeerPassword}}, m_broker.port()))
        << m_broker.log();
    // Back: the current state, read after the broker left, is published again.
    const auto state = waitOn(stateTopic(1), [&](const QJsonObject &s, auto &) {
        return QDateTime::fromString(s["time"].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch()
            >= awayUntil;
    });
    EXPECT_TRUE(state) << m_service.errorOutput();
    EXPECT_TRUE(waitForPayload(ServiceTopic, "online"));
    EXPECT_TRUE(waitForPayload(availabilityTopic(2), "online"));

    // Nothing missing from the history: every poll of the interval is there, the outage too
    // (a poll a fifth of a second; a loaded machine may hold one back, never several seconds).
    const std::vector<qint64> times = historyTimes(1);
    ASSERT_GE(times.size(), before + 10);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_LT(times[i] - times[i - 1], 5'000) << "a gap after " << times[i - 1];

    // A service that dies leaves its availability to the broker's last will.
    m_peer.clear();
    EXPECT_EQ(m_service.stop(SIGKILL), 128 + SIGKILL);
    EXPECT_TRUE(waitForPayload(ServiceTopic, "offline"));
}

TEST_F(DaemonMqtt, APasswordFileOthersMayReadStopsTheStartWithTheReason)
{
    configure("1");
    ASSERT_EQ(::chmod(m_dir.file("mqtt.password").c_str(), 0644), 0);
    ASSERT_TRUE(m_service.start({TKV40D_PATH, "--config", m_dir.file("tkv40d.conf")},
                                m_dir.file("stderr")));
    EXPECT_EQ(m_service.wait(), 1);
    EXPECT_TRUE(logSays("tkv40d: MQTT: password file " + m_dir.file("mqtt.password")
                        + ": may be read by others"))
        << m_service.errorOutput();
    EXPECT_TRUE(m_peer.messages().empty());
}

} // namespace
