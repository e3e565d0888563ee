// The service's MQTT side against a real mosquitto broker started by each test (127.0.0.1, a
// password file, no anonymous access), with a client of the test's own and mosquitto_sub and
// mosquitto_pub as the peers: a fake bus of three modules fed through the store, the discovery
// documents and states, availability, sets handed to a fake writer and answered, hostile sets,
// Home Assistant's "online", the broker going away and coming back, modules removed, and the
// broker's last will when the service dies.

#include "ChildProcess.h"
#include "Mosquitto.h"
#include "MqttBridge.h"
#include "MqttNames.h"
#include "ScratchDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sys/stat.h>

namespace {

using namespace tkv::service;
using namespace tkv::service::mqtt;
using tkv::test::MqttPeer;

constexpr const char *ServicePassword = "service-secret";
constexpr const char *PeerPassword = "peer-secret";
// In milliseconds, the longest one wait may take. Waits end as soon as their condition holds, so a
// long limit costs time only when a test is failing.
constexpr int Deadline = 20'000;

// Text that is not a JSON object gives an empty object, on which a missing key reads as 0.0 or an
// empty string. The values waited for below are all non-zero, so a broken payload cannot match one
// by accident.
QJsonObject json(const std::string &payload)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
}

// The service's side of a set: each write recorded; answered at once with the value read back,
// or held until the test releases it.
class FakeWriter : public ModuleWriter
{
public:
    // The request is kept beside its callback because release() builds the answer from the
    // request's raw value.
    struct Held
    {
        WriteRequest request;
        std::function<void(const WriteOutcome &)> done;
    };

    // With hold off, done runs on the calling thread before write() returns. With hold on, write()
    // returns with the set unanswered and done is kept for release().
    void write(const WriteRequest &request, std::function<void(const WriteOutcome &)> done) override
    {
        std::unique_lock lock(m_lock);
        // Recorded before the branch, so held and failing writes count in requests() as well as
        // successful ones.
        m_requests.push_back(request);
        m_changed.notify_all();
        if (m_hold) {
            // Same lock as the push onto m_requests: whoever sees a request counted by
            // waitForRequests() also finds it in m_held, so a release() after that wait misses
            // none of them.
            m_held.push_back({request, std::move(done)});
            return;
        }
        // Built under the lock because m_failure is shared. No failure text means success with the
        // raw value echoed back; otherwise the outcome carries no value, only the reason.
        const WriteOutcome outcome = m_failure.empty()
            ? WriteOutcome {request.raw, {}}
            : WriteOutcome {std::nullopt, QString::fromStdString(m_failure)};
        // The mutex is not recursive: a callback that led back into this writer would deadlock if
        // it ran with the lock held.
        lock.unlock();
        done(outcome);
    }

    // Affects later writes only. Turning it off does not answer those already held; release() does
    // that.
    void hold(bool on)
    {
        const std::lock_guard lock(m_lock);
        m_hold = on;
    }
    // Stays in force for every later write answered at once, until called again; an empty text
    // makes writes succeed again. Writes answered through release() ignore it.
    void fail(const std::string &why)
    {
        const std::lock_guard lock(m_lock);
        m_failure = why;
    }
    // Answers every write held, each with its value read back.
    void release()
    {
        // The list is swapped out under the lock and the callbacks run without it. A write that
        // arrives meanwhile joins the emptied m_held and waits for the next release(), as this
        // does not turn hold off.
        std::vector<Held> held;
        {
            const std::lock_guard lock(m_lock);
            held.swap(m_held);
        }
        for (Held &h : held)
            h.done(WriteOutcome {h.request.raw, {}});
    }
    // Counts from the start of the test and is met by more than count as well. Returns false if
    // the deadline passes first.
    bool waitForRequests(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(Deadline),
                                  [&] { return m_requests.size() >= count; });
    }
    std::vector<WriteRequest> requests() const
    {
        const std::lock_guard lock(m_lock);
        return m_requests;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<WriteRequest> m_requests;
    std::vector<Held> m_held;
    bool m_hold = false;
    std::string m_failure;
};

// The bridge's log lines, for waiting on one and for a failure's message.
class LogLines
{
public:
    void add(const QString &line)
    {
        const std::lock_guard lock(m_lock);
        m_lines.push_back(line.toStdString());
        m_changed.notify_all();
    }
    // Searches every line logged so far, so a line that came before the call counts. A second
    // occurrence of the same text therefore cannot be waited for: "connected to" is found at once
    // after a reconnect.
    bool waitFor(const std::string &part)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(Deadline), [&] {
            return std::any_of(m_lines.begin(), m_lines.end(),
                               [&](const std::string &l) { return l.find(part) != l.npos; });
        });
    }
    std::string text() const
    {
        const std::lock_guard lock(m_lock);
        std::string all;
        for (const std::string &l : m_lines)
            all += l + '\n';
        return all;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// A good reading with a fixed time. The id comes out as the decimal serial number in the discovery
// document: 0x1001 is expected there as "4097", 0x2007 as "8199".
Sample reading(const QString &port, int station, const char *key, double value, quint16 id)
{
    Sample s;
    s.timeMs = 1'767'323'045'000;
    s.port = port;
    s.station = station;
    s.moduleId = id;
    s.key = QString::fromLatin1(key);
    s.value = value;
    s.verdict = QStringLiteral("ok");
    s.roundTripMicros = 20'000;
    return s;
}

class MqttBroker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test starts without
        // its broker.
        ASSERT_TRUE(m_dir.valid());
        ASSERT_TRUE(
            m_broker.start(m_dir.path(), {{"tkv40d", ServicePassword}, {"peer", PeerPassword}}))
            << m_broker.log();
        // Readable by the owner alone, as the bridge refuses to start with a password file that
        // others may read.
        m_passwordFile = writePassword("service.password", ServicePassword, 0600);

        for (const char *port : {"bus1", "bus2"}) {
            PortState p;
            p.name = port;
            p.path = QString("/dev/tty") + port;
            m_store.setPort(p);
        }
        // The store is filled before any bridge exists, so the bridge finds modules and values
        // when it starts. Only station 1 of bus1 has an offset reading.
        m_store.addModule("bus1", 1);
        m_store.addModule("bus1", 2);
        m_store.addModule("bus2", 7);
        m_store.record(reading("bus1", 1, "temperature", 21.5, 0x1001));
        m_store.record(reading("bus1", 1, "offset", 0.5, 0x1001));
        m_store.record(reading("bus1", 2, "temperature", 22.5, 0x1002));
        m_store.record(reading("bus2", 7, "temperature", -3.2, 0x2007));

        // Connected and subscribed before the bridge starts, so the peer sees the bridge's
        // messages from the first on. The two filters cover the service's own topics and Home
        // Assistant's discovery and status topics.
        ASSERT_TRUE(
            m_peer.connect(m_broker.port(), "peer", PeerPassword, {"tkv40/#", "homeassistant/#"}));
    }

    // The stream is a temporary, closed at the end of its statement, so the password is on disk
    // before the mode is set. chmod gives the exact mode whatever the umask is.
    QString writePassword(const std::string &name, const std::string &password, mode_t mode)
    {
        const std::string path = m_dir.file(name);
        std::ofstream(path) << password << '\n';
        ::chmod(path.c_str(), mode);
        return QString::fromStdString(path);
    }

    // Reads the broker's port at the time of the call, so the broker must be running already. The
    // service name becomes part of the topics: "plant" gives tkv40/service/plant/availability.
    MqttSettings settings(const QString &service = "plant")
    {
        MqttSettings s;
        s.host = "127.0.0.1";
        s.port = m_broker.port();
        s.username = "tkv40d";
        s.passwordFile = m_passwordFile;
        s.serviceName = service;
        s.version = "1.0";
        // Retries start at a tenth of a second and stay below half a second, so a restarted broker
        // is found again well within Deadline.
        s.reconnectFirstMs = 100;
        s.reconnectLongestMs = 400;
        // Captures the fixture, so a bridge made from these settings must be gone before m_log is.
        s.log = [this](const QString &line) { m_log.add(line); };
        return s;
    }

    // Each port has its name, the keys read on it, and whether sets may change line settings such
    // as baud or station. bus1 forbids that and bus2 allows it, so both cases can be tested side
    // by side.
    std::vector<MqttPort> ports() const
    {
        return {{"bus1", {"temperature", "offset"}, false}, {"bus2", {"temperature"}, true}};
    }

    void startBridge()
    {
        m_bridge
            = std::make_unique<MqttBridge>(m_store, m_writer, tkv::catalogue::tkv40(), settings());
        // start() returns the reason it could not start, or an empty string. An empty string does
        // not mean connected, hence the waits that follow.
        ASSERT_EQ(m_bridge->start(ports()), "");
        ASSERT_TRUE(m_log.waitFor("connected to")) << m_log.text();
        // The service subscribes to the sets before it publishes its "online", and the broker
        // takes a client's packets in order: once that "online" has come, a set is heard.
        // "connected to" alone comes before the subscriptions are even sent.
        ASSERT_TRUE(m_peer.waitFor([](const MqttPeer::Message &m) {
            return m.topic == "tkv40/service/plant/availability" && m.payload == "online";
        })) << m_log.text();
    }

    // The retained message on topic, as a peer that subscribes now gets it.
    std::optional<MqttPeer::Message> retained(const std::string &topic)
    {
        // An empty payload is how MQTT clears a retained message, so it is passed over here; tests
        // of removal look for it themselves.
        return m_peer.waitFor(
            [&](const MqttPeer::Message &m) { return m.topic == topic && !m.payload.empty(); });
    }

    // Answer number index (from 0) on a module's set result topic.
    std::optional<QJsonObject> answer(const ModuleTopics &t, std::size_t index)
    {
        const auto m = m_peer.nth(t.setResult.toStdString(), index);
        if (!m)
            return std::nullopt;
        return json(m->payload);
    }

    tkv::test::ScratchDir m_dir {"tkv40-mqtt"};
    tkv::test::MosquittoBroker m_broker;
    QString m_passwordFile;
    // Has the same service name as settings(), and the topic constants below are built from it
    // too.
    ServiceStore m_store {"plant", "1.0", 0};
    FakeWriter m_writer;
    LogLines m_log;
    MqttPeer m_peer;
    // Declared last so that it is destroyed first: the bridge works with the store, the writer and
    // the log, which must outlive it.
    std::unique_ptr<MqttBridge> m_bridge;
};

// Made of service name, port and station. The same name is expected as the device's only id in its
// discovery document.
const ModuleTopics Bus1Station1 = moduleTopics("plant_bus1_1");
const ModuleTopics Bus1Station2 = moduleTopics("plant_bus1_2");
const ModuleTopics Bus2Station7 = moduleTopics("plant_bus2_7");

TEST_F(MqttBroker, DiscoveryStateAndAvailabilityOfEveryModuleRetained)
{
    startBridge();
    // temperature and serial repeat what SetUp() recorded; the serials are the module ids in
    // decimal, 0x1002 being 4098.
    const struct
    {
        const ModuleTopics &topics;
        double temperature;
        const char *serial;
    } modules[] = {
        {Bus1Station1, 21.5, "4097"}, {Bus1Station2, 22.5, "4098"}, {Bus2Station7, -3.2, "8199"}};
    for (const auto &m : modules) {
        const auto discovery = retained(m.topics.discovery.toStdString());
        ASSERT_TRUE(discovery) << m.topics.name.toStdString();
        const QJsonObject dev = json(discovery->payload)["dev"].toObject();
        EXPECT_EQ(dev["ids"].toArray(), QJsonArray {m.topics.name});
        EXPECT_EQ(dev["sn"].toString(), m.serial);
        const auto state = m_peer.waitFor([&](const MqttPeer::Message &s) {
            return s.topic == m.topics.state.toStdString()
                && json(s.payload)["temperature"].toDouble() == m.temperature;
        });
        EXPECT_TRUE(state) << m.topics.name.toStdString();
        const auto online = m_peer.waitFor([&](const MqttPeer::Message &a) {
            return a.topic == m.topics.availability.toStdString() && a.payload == "online";
        });
        EXPECT_TRUE(online) << m.topics.name.toStdString();
    }
    // No wait is needed before dereferencing: the loop has already seen a state on this topic, and
    // the service's "online" was awaited in startBridge().
    EXPECT_EQ(json(m_peer.last(Bus1Station1.state.toStdString())->payload)["offset"].toDouble(),
              0.5);
    EXPECT_EQ(m_peer.last("tkv40/service/plant/availability")->payload, "online");

    // An independent client that subscribes afterwards gets all three documents, retained.
    tkv::test::ChildProcess sub;
    // -C 3 ends the tool after three messages and -W 20 after twenty seconds, while
    // --retained-only leaves out anything published live. Exit code 0 thus means three retained
    // documents came.
    ASSERT_TRUE(
        sub.start({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(m_broker.port()), "-u",
                   "peer", "-P", PeerPassword, "-t", "homeassistant/device/+/config",
                   "--retained-only", "-C", "3", "-W", "20", "-v"},
                  m_dir.file("sub.err")));
    // Five seconds more than the tool's own limit, so it gives up by itself and its exit code is
    // seen.
    EXPECT_EQ(sub.wait(Deadline + 5000), 0) << sub.errorOutput();
    std::vector<std::string> topics;
    // -v prints the topic, a space and the payload, so the text before the first space is the
    // topic. The topics are sorted because the order in which retained messages arrive is not
    // fixed.
    for (const std::string &line : sub.outputLines())
        topics.push_back(line.substr(0, line.find(' ')));
    std::sort(topics.begin(), topics.end());
    EXPECT_EQ(topics,
              (std::vector<std::string> {Bus1Station1.discovery.toStdString(),
                                         Bus1Station2.discovery.toStdString(),
                                         Bus2Station7.discovery.toStdString()}));
}

TEST_F(MqttBroker, AvailabilityGoesOfflineWithTheModuleAndBackOnline)
{
    startBridge();
    const std::string topic = Bus1Station2.availability.toStdString();
    ASSERT_TRUE(
        m_peer.waitFor([&](const auto &m) { return m.topic == topic && m.payload == "online"; }));
    // Forgets the "online" from the start; otherwise it would satisfy the wait for "online" after
    // the module returns.
    m_peer.clear();
    m_store.setModuleUp("bus1", 2, false);
    ASSERT_TRUE(
        m_peer.waitFor([&](const auto &m) { return m.topic == topic && m.payload == "offline"; }));
    // Nothing marks the module up again: a good reading alone must bring it back.
    m_store.record(reading("bus1", 2, "temperature", 23.0, 0x1002));
    EXPECT_TRUE(
        m_peer.waitFor([&](const auto &m) { return m.topic == topic && m.payload == "online"; }));
    EXPECT_TRUE(m_peer.waitFor([](const auto &m) {
        return m.topic == Bus1Station2.state.toStdString()
            && json(m.payload)["temperature"].toDouble() == 23.0;
    }));
}

TEST_F(MqttBroker, ASetOfTheOffsetIsWrittenReadBackAndAnswered)
{
    startBridge();
    ASSERT_TRUE(m_peer.publish(Bus1Station1.set.toStdString(), R"({"offset": -0.3})"));
    const auto a = answer(Bus1Station1, 0);
    ASSERT_TRUE(a);
    // The whole object is compared, so an extra member such as a reason on a success fails the
    // test.
    EXPECT_EQ(*a, (QJsonObject {{"key", "offset"}, {"value", -0.3}, {"ok", true}}));
    const std::vector<WriteRequest> r = m_writer.requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].port, "bus1");
    EXPECT_EQ(r[0].station, 1);
    EXPECT_STREQ(r[0].reg->key, "offset");
    // The register counts in steps of 0.1, so -0.3 is written as -3. The answer's -0.3 is that raw
    // value, read back and scaled again.
    EXPECT_EQ(r[0].raw, -3);

    m_writer.fail("no reply");
    ASSERT_TRUE(m_peer.publish(Bus1Station1.set.toStdString(), R"({"led": "on"})"));
    const auto failed = answer(Bus1Station1, 1);
    ASSERT_TRUE(failed);
    // A failed write has no value read back, so value is null, and the writer's own text is passed
    // on as the reason.
    EXPECT_EQ(
        *failed,
        (QJsonObject {
            {"key", "led"}, {"value", QJsonValue::Null}, {"ok", false}, {"reason", "no reply"}}));
}

TEST_F(MqttBroker, HostileSetsAreRefusedWithTheReasonAndNothingIsWritten)
{
    startBridge();
    const std::string topic = Bus1Station1.set.toStdString();
    // Valid JSON with an offset in range, so only its size can get it refused: 12 bytes before the
    // spaces, 5000 spaces and the closing brace make 5013.
    const std::string oversized = "{\"offset\": 1" + std::string(5000, ' ') + "}";
    // Each set fails for a different reason. Byte positions count from 0: the cut-off {"offset":
    // is 11 bytes long with its trailing space, so the error at byte 11 is the end of the text.
    const struct
    {
        std::string payload;
        const char *reason;
    } sets[] = {
        {R"({"offset": 20})", "offset must be -12.8 to 12.7 °C in steps of 0.1, not 20"},
        {R"({"station": 9})", "station changes the module's line"},
        {R"({"restart": true})", "restart is refused on MQTT"},
        {R"({"colour": "red"})", "unknown key 'colour'"},
        {"{\"offset\": ", "not a set, at byte 11"},
        {R"({"offset": 1, "offset": 2})", "key 'offset' given twice"},
        {oversized, "a set of 5013 bytes is over the limit of 4096"},
    };
    for (const auto &s : sets)
        ASSERT_TRUE(m_peer.publish(topic, s.payload));
    // Everything was published first, so matching answer i to set i relies on the service
    // answering in the order the sets arrived.
    for (std::size_t i = 0; i < std::size(sets); ++i) {
        const auto a = answer(Bus1Station1, i);
        ASSERT_TRUE(a) << i;
        EXPECT_EQ((*a)["ok"], QJsonValue(false));
        // Looks for the reason as a part of the text, so wording around it may change.
        EXPECT_NE((*a)["reason"].toString().toStdString().find(sets[i].reason), std::string::npos)
            << (*a)["reason"].toString().toStdString();
    }
    // The same from mosquitto_pub: invalid JSON read from a file.
    const std::string file = m_dir.file("set.json");
    std::ofstream(file) << "{offset: -0.3}";
    tkv::test::ChildProcess pub;
    ASSERT_TRUE(
        pub.start({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(m_broker.port()), "-u",
                   "peer", "-P", PeerPassword, "-q", "1", "-t", topic, "-f", file},
                  m_dir.file("pub.err")));
    // With QoS 1 the tool ends well only after the broker has acknowledged the message, so an
    // answer can be expected from here on.
    ASSERT_EQ(pub.wait(Deadline), 0) << pub.errorOutput();
    // Seven answers came before, at 0 to 6, so this one is at index 7.
    const auto a = answer(Bus1Station1, std::size(sets));
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["reason"].toString(), "not a set, at byte 1: expected a key in double quotes");
    EXPECT_TRUE(m_writer.requests().empty());
    // The seven sets of the table and the one from mosquitto_pub: eight refusals, each counted
    // once.
    EXPECT_EQ(m_bridge->status().setsRefused, std::size(sets) + 1);
}

TEST_F(MqttBroker, LineKeysAreWrittenWhereThePortAllowsThem)
{
    startBridge();
    // baud belongs to the line settings, like the station key that is refused on bus1; here the
    // port's flag lets it through to the writer.
    ASSERT_TRUE(m_peer.publish(Bus2Station7.set.toStdString(), R"({"baud": 19200})"));
    const auto a = answer(Bus2Station7, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (QJsonObject {{"key", "baud"}, {"value", 19200}, {"ok", true}}));
}

TEST_F(MqttBroker, TheBrokerKeepsPacketsBeyondTheLimitFromTheService)
{
    startBridge();
    // Over the maximum packet size the service asked for: the broker drops it for the
    // service alone, which answers the set after it first.
    ASSERT_TRUE(m_peer.publish(Bus1Station1.set.toStdString(),
                               std::string(MqttBridge::MaxIncomingPacket * 4, 'x')));
    ASSERT_TRUE(m_peer.publish(Bus1Station1.set.toStdString(), R"({"colour": 1})"));
    // The x's are not JSON, so had they reached the service their refusal would be answer 0.
    // Finding "colour" there shows that they never did.
    const auto a = answer(Bus1Station1, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["key"].toString(), "colour");
    // Still the first connection: the oversized packet did not cost the service its session.
    EXPECT_EQ(m_bridge->status().connects, 1u) << m_log.text();
}

TEST_F(MqttBroker, AFloodOfSetsBeyondTheWaitingWritesIsRefused)
{
    startBridge();
    // Must be on before the first set, or writes would be answered at once and never fill the
    // waiting places.
    m_writer.hold(true);
    const int sets = MqttBridge::MaxWaitingWrites + 10;
    for (int i = 0; i < sets; ++i)
        ASSERT_TRUE(m_peer.publish(Bus1Station1.set.toStdString(), R"({"offset": 0.1})"));
    // All the places are taken once this returns, and none is freed before release().
    ASSERT_TRUE(m_writer.waitForRequests(MqttBridge::MaxWaitingWrites));
    // The refusals come while the writes wait.
    for (int i = 0; i < sets - MqttBridge::MaxWaitingWrites; ++i) {
        // The first ten answers are the refusals, although the accepted sets were sent earlier:
        // those cannot be answered while their writes are held.
        const auto a = answer(Bus1Station1, std::size_t(i));
        ASSERT_TRUE(a) << i;
        EXPECT_EQ((*a)["reason"].toString().left(5), "busy:");
    }
    m_writer.release();
    for (int i = sets - MqttBridge::MaxWaitingWrites; i < sets; ++i) {
        const auto a = answer(Bus1Station1, std::size_t(i));
        ASSERT_TRUE(a) << i;
        EXPECT_EQ((*a)["ok"], QJsonValue(true));
    }
    // The refused sets never reached the writer, and the accepted ones were not merged although
    // they all ask for the same offset.
    EXPECT_EQ(m_writer.requests().size(), std::size_t(MqttBridge::MaxWaitingWrites));
}

TEST_F(MqttBroker, HomeAssistantOnlinePublishesDiscoveryAndStateAgain)
{
    startBridge();
    // Waits for the start's state of the module on the second port before clearing, since a
    // message from the start arriving after clear() would pass for a republished one.
    ASSERT_TRUE(retained(Bus2Station7.state.toStdString()));
    m_peer.clear();
    ASSERT_TRUE(m_peer.publish(HomeAssistantStatusTopic, "online"));
    for (const ModuleTopics *t : {&Bus1Station1, &Bus1Station2, &Bus2Station7}) {
        EXPECT_TRUE(retained(t->discovery.toStdString())) << t->name.toStdString();
        EXPECT_TRUE(retained(t->state.toStdString())) << t->name.toStdString();
    }
}

TEST_F(MqttBroker, TheBrokerStoppedAndStartedAgainGetsTheCurrentState)
{
    startBridge();
    ASSERT_TRUE(retained(Bus2Station7.availability.toStdString()));
    // Kept because the bridge goes on trying the port it was given, so the broker has to come back
    // on the same one.
    const int port = m_broker.port();
    ASSERT_TRUE(m_broker.stop());
    // Without this wait some of the readings below could still go out over the old connection.
    ASSERT_TRUE(m_log.waitFor("lost 127.0.0.1:")) << m_log.text();
    // Polling goes on while the broker is away.
    for (int i = 0; i < 50; ++i)
        m_store.record(reading("bus1", 1, "temperature", 20.0 + i / 10.0, 0x1001));
    m_store.setModuleUp("bus2", 7, false);
    EXPECT_FALSE(m_bridge->status().connected);

    // The broker kept nothing: what it holds now comes from the service.
    ASSERT_TRUE(
        m_broker.start(m_dir.path(), {{"tkv40d", ServicePassword}, {"peer", PeerPassword}}, port))
        << m_broker.log();
    EXPECT_TRUE(m_peer.waitFor([](const auto &m) {
        return m.topic == Bus1Station1.state.toStdString()
            && json(m.payload)["temperature"].toDouble() == 24.9;
    })) << m_log.text();
    EXPECT_TRUE(m_peer.waitFor([](const auto &m) {
        return m.topic == Bus2Station7.availability.toStdString() && m.payload == "offline";
    }));
    EXPECT_TRUE(retained(Bus1Station2.discovery.toStdString()));
    // The service's "online" again on its new connection, after the first and the last will
    // the broker may have published as it stopped.
    std::optional<MqttPeer::Message> again;
    // Index 0 is the "online" from the start. If the last will was seen, the list runs online,
    // offline, online and the loop stops at index 2; if not, it stops at index 1.
    for (std::size_t i = 1; i < 4 && !(again && again->payload == "online"); ++i)
        again = m_peer.nth("tkv40/service/plant/availability", i);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->payload, "online");
    // Counts connections made, not attempts: tries against the stopped broker do not add to it.
    EXPECT_EQ(m_bridge->status().connects, 2u);
}

TEST_F(MqttBroker, ModulesThatLeaveAreRemovedFromTheBroker)
{
    startBridge();
    ASSERT_TRUE(retained(Bus2Station7.discovery.toStdString()));
    m_bridge->removeModules({{"bus2", 7}});
    // A retained message is removed by publishing an empty one on its topic, so all three of the
    // module's topics must get one.
    for (const QString &topic :
         {Bus2Station7.discovery, Bus2Station7.state, Bus2Station7.availability}) {
        EXPECT_TRUE(m_peer.waitFor([&](const auto &m) {
            return m.topic == topic.toStdString() && m.payload.empty();
        })) << topic.toStdString();
    }
    // A client that comes now finds the other two and not it: the marker it sends itself comes
    // after every retained message of its subscription.
    MqttPeer late;
    ASSERT_TRUE(late.connect(m_broker.port(), "peer", PeerPassword,
                             {"homeassistant/device/+/config", "tkv40/test/marker"}));
    ASSERT_TRUE(late.publish("tkv40/test/marker", "x"));
    ASSERT_TRUE(late.waitFor([](const auto &m) { return m.topic == "tkv40/test/marker"; }));
    std::vector<std::string> topics;
    for (const auto &m : late.messages()) {
        if (m.topic != "tkv40/test/marker")
            topics.push_back(m.topic);
    }
    std::sort(topics.begin(), topics.end());
    EXPECT_EQ(topics,
              (std::vector<std::string> {Bus1Station1.discovery.toStdString(),
                                         Bus1Station2.discovery.toStdString()}));
}

TEST_F(MqttBroker, AWrongPasswordIsRefusedAndTriedAgain)
{
    MqttSettings s = settings("other");
    s.passwordFile = writePassword("wrong.password", "not-it", 0600);
    MqttBridge bridge(m_store, m_writer, tkv::catalogue::tkv40(), s);
    // A wrong password does not stop start(): it shows only when the broker answers the
    // connection, so it is looked for in the log.
    ASSERT_EQ(bridge.start(ports()), "");
    EXPECT_TRUE(
        m_log.waitFor("cannot reach 127.0.0.1:" + std::to_string(m_broker.port()) + ": refused: "))
        << m_log.text();
    EXPECT_FALSE(bridge.status().connected);
}

TEST_F(MqttBroker, APasswordFileOthersMayReadIsRefusedAndNothingStarts)
{
    MqttSettings s = settings();
    // The password itself is right, so the file's mode is the only ground for refusing it.
    s.passwordFile = writePassword("open.password", ServicePassword, 0644);
    MqttBridge bridge(m_store, m_writer, tkv::catalogue::tkv40(), s);
    const QString error = bridge.start(ports());
    EXPECT_NE(error.toStdString().find("may be read by others (mode 0644)"), std::string::npos)
        << error.toStdString();
    EXPECT_FALSE(bridge.status().connected);
    // An empty log shows that the bridge gave up before any attempt to connect was reported.
    EXPECT_EQ(m_log.text(), "");
}

TEST_F(MqttBroker, TheBrokersLastWillTellsTheServiceIsGone)
{
    // The service runs in a process of its own so that it can be killed without ending the test.
    // The child uses the service name "child", hence the topic below.
    tkv::test::ChildProcess service;
    ASSERT_TRUE(service.start(
        {TKV_MQTT_CHILD_PATH, std::to_string(m_broker.port()), m_passwordFile.toStdString()},
        m_dir.file("child.err")));
    const std::string topic = "tkv40/service/child/availability";
    // The last will is handed over when the client connects, so once "online" has come the broker
    // holds it.
    ASSERT_TRUE(m_peer.waitFor([&](const auto &m) {
        return m.topic == topic && m.payload == "online";
    })) << service.errorOutput();
    // SIGKILL leaves the process no chance to say goodbye, and a clean disconnect would make the
    // broker discard the will. stop() reports a death by signal as 128 plus its number, here 137.
    EXPECT_EQ(service.stop(SIGKILL), 128 + SIGKILL);
    EXPECT_TRUE(
        m_peer.waitFor([&](const auto &m) { return m.topic == topic && m.payload == "offline"; }));
}

} // namespace
