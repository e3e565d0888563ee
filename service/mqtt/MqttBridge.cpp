/*
 * Runs one MQTT client on a thread of its own. The service's threads change the shared state under
 * its lock (modules, dirty bits, removals, answers) and wake the thread through an eventfd; the
 * thread connects, takes that work out and publishes it, reading module states from the store at
 * that moment. Sets go the other way: a message is parsed, its writes go to the writer, and the
 * writer's callback queues the answer. start() makes the client, subscribes to the store and
 * starts the thread; stop() unsubscribes before it ends the thread.
 */
#include "MqttBridge.h"

#include "Backoff.h"
#include "Documents.h"
#include "MqttNames.h"
#include "PasswordFile.h"
#include "SetRequest.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tkv::service::mqtt {

namespace {

using Clock = std::chrono::steady_clock;
using ModuleKey = std::pair<QString, int>;

// What of a module waits to be published.
enum Dirty : unsigned {
    // Bits that add up per module: marks made while the broker is away merge into one value, so
    // the waiting work grows with the modules and not with the readings.
    Discovery = 1,
    Availability = 2,
    State = 4,
    Everything = Discovery | Availability | State,
};

constexpr int StopWaitMs = 2000;
constexpr int RefusalLogSeconds = 10;

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QByteArray utf8(const QString &s)
{
    return s.toUtf8();
}

int msUntil(Clock::time_point t, Clock::time_point now)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
    // A time already past gives 0 and not a negative number, which poll() would take as waiting
    // without end. A long wait is cut at a minute; the loop then simply comes round again.
    return int(std::clamp<long long>(ms, 0, 60'000));
}

} // namespace

// What the service's threads and the MQTT thread share, under one lock. The writer's answers
// hold it weakly, so that a late answer finds nothing once the bridge is gone.
struct MqttBridge::Shared
{
    struct Entry
    {
        ModuleTopics topics;
        std::optional<quint16> publishedId; // the ID of the last discovery document published
    };
    struct Answer
    {
        QString topic;
        QByteArray payload;
    };

    std::mutex lock;
    int wakeFd = -1;
    bool stopping = false;
    std::map<QString, MqttPort> ports;
    std::map<ModuleKey, Entry> modules;
    // The way back from a topic's name to its module; add() and removeModules() change it together
    // with modules, which received() relies on.
    std::map<QString, ModuleKey> byName;
    std::map<ModuleKey, unsigned> dirty;
    std::map<QString, ModuleTopics> removals; // by module name
    std::deque<Answer> answers;
    int waitingWrites = 0;
    std::atomic<quint64> answersDropped {0};

    ~Shared()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    void wake() const
    {
        const std::uint64_t one = 1;
        // The counter only grows: a write cannot fail short of 2^64 - 1 wake-ups unread.
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    // Under lock.
    void mark(const ModuleKey &key, unsigned bits)
    {
        unsigned &d = dirty[key];
        // Wakes only when a bit is new: an earlier mark for bits still set has already woken the
        // thread.
        const bool fresh = (d & bits) != bits;
        d |= bits;
        if (fresh)
            wake();
    }

    // Under lock: a module of a configured port, published from now on.
    void add(const QString &service, const ModuleKey &key)
    {
        if (modules.count(key) || !ports.count(key.first))
            return;
        const QString name = moduleName(service, key.first, key.second);
        modules[key] = Entry {moduleTopics(name), std::nullopt};
        byName[name] = key;
        // A module that comes back before its removal went out keeps its topics, and the
        // Everything mark writes them afresh.
        removals.erase(name);
        mark(key, Everything);
    }

    // Under lock.
    void answer(const QString &topic, QByteArray payload)
    {
        // A full queue drops the new answer and counts it, so that answers cannot pile up while
        // the broker is away.
        if (int(answers.size()) >= MaxWaitingAnswers) {
            ++answersDropped;
            return;
        }
        answers.push_back({topic, std::move(payload)});
        wake();
    }
};

// The MQTT thread: libmosquitto's client, the connection's phases, and what it publishes.
class MqttBridge::Loop
{
public:
    // Takes ownership of the client, which the destructor frees. The callbacks run inside the
    // mosquitto calls that the MQTT thread makes, so the members they touch need no lock; the
    // atomics are for status() on other threads.
    Loop(MqttBridge &bridge, mosquitto *client)
        : m_bridge(bridge)
        , m_shared(*bridge.m_shared)
        , m_client(client)
        , m_backoff(bridge.m_settings.reconnectFirstMs, bridge.m_settings.reconnectLongestMs,
                    QRandomGenerator::system()->generate())
        , m_serviceTopic(serviceAvailabilityTopic(bridge.m_settings.serviceName))
    {
        mosquitto_connect_callback_set(m_client, &Loop::onConnect);
        mosquitto_disconnect_callback_set(m_client, &Loop::onDisconnect);
        mosquitto_publish_callback_set(m_client, &Loop::onPublish);
        mosquitto_message_callback_set(m_client, &Loop::onMessage);
        mosquitto_log_callback_set(m_client, &Loop::onLog);
        mosquitto_user_data_set(m_client, this);
    }
    ~Loop() { mosquitto_destroy(m_client); }

    void run();

    std::atomic<bool> connected {false};
    std::atomic<quint64> connects {0};
    std::atomic<quint64> setsRefused {0};

private:
    // Waiting sleeps until m_nextAttempt; Connecting ends with an accepting CONNACK or at
    // m_connectDeadline at the latest; Up publishes. A failed attempt or a lost connection goes
    // back to Waiting through retryLater().
    enum class Phase { Waiting, Connecting, Up };

    static void onConnect(mosquitto *, void *self, int rc)
    {
        static_cast<Loop *>(self)->connack(rc);
    }
    static void onDisconnect(mosquitto *, void *self, int rc)
    {
        auto *loop = static_cast<Loop *>(self);
        // A reason already known, such as the broker's refusal in connack(), is kept: the
        // disconnect after it would say less.
        if (loop->m_failure.isEmpty())
            loop->m_failure = rc == MOSQ_ERR_SUCCESS ? QStringLiteral("disconnected")
                                                     : QString::fromUtf8(mosquitto_strerror(rc));
    }
    static void onPublish(mosquitto *, void *self, int mid)
    {
        // Frees a place under MaxInFlight, which publishWaiting() can fill in the next turn.
        static_cast<Loop *>(self)->m_inFlight.erase(mid);
    }
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message)
    {
        static_cast<Loop *>(self)->received(*message);
    }
    // libmosquitto says why TLS failed (a certificate the CA did not sign, another host's) only
    // in its log: the reason of the connection's end unless a better one comes.
    static void onLog(mosquitto *, void *self, int level, const char *text)
    {
        auto *loop = static_cast<Loop *>(self);
        if (level != MOSQ_LOG_ERR || !loop->m_libraryError.isEmpty())
            return;
        // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed", "Error:
        // host name verification failed."
        QString error = QString::fromUtf8(text).left(300);
        // The first example ends as "TLS: certificate verify failed", the text after the last
        // "::"; the second loses its prefix and full stop and ends as "host name verification
        // failed".
        if (error.startsWith(QLatin1String("OpenSSL Error")) && error.contains(QLatin1String("::")))
            error = "TLS: " + error.mid(error.lastIndexOf(QLatin1String("::")) + 2);
        else if (error.startsWith(QLatin1String("Error: ")))
            error = error.mid(7);
        while (error.endsWith('.'))
            error.chop(1);
        loop->m_libraryError = error;
    }

    void log(const QString &line) const
    {
        if (m_bridge.m_settings.log)
            m_bridge.m_settings.log("MQTT: " + line);
    }
    QString broker() const
    {
        return m_bridge.m_settings.host + ':' + QString::number(m_bridge.m_settings.port);
    }

    void connect(Clock::time_point now);
    void connack(int rc);
    void becameUp(Clock::time_point now);
    void retryLater(Clock::time_point now);
    void serve(Clock::time_point now, short events);
    void markAll();
    bool publish(const QString &topic, const QByteArray &payload, bool retain);
    void publishWaiting();
    void publishModule(const ModuleKey &key, const Shared::Entry &entry, unsigned bits);
    void received(const mosquitto_message &message);
    void handleSet(const ModuleKey &key, const QString &resultTopic, const mosquitto_message &m);
    void refuse(const QString &topic, const QString &key, const QString &reason);
    void logRefusals(Clock::time_point now);
    void finish();

    MqttBridge &m_bridge;
    Shared &m_shared;
    mosquitto *m_client;
    Backoff m_backoff;
    const QString m_serviceTopic;
    Phase m_phase = Phase::Waiting;
    Clock::time_point m_nextAttempt = Clock::now();
    Clock::time_point m_connectDeadline;
    bool m_connackOk = false;
    bool m_connackSeen = false;
    QString m_failure; // why the connection attempt or the connection ended
    QString m_libraryError; // libmosquitto's first error since the attempt began
    std::set<int> m_inFlight; // message ids waiting for the broker's PUBACK
    std::optional<Clock::time_point> m_republishAt; // Home Assistant came online
    quint64 m_refusedSinceLog = 0;
    QString m_lastRefusal;
    Clock::time_point m_refusalLogAt = Clock::now();
};

// Each turn does what is due, then sleeps in poll() until the eventfd, the socket or the nearest
// deadline ends the wait. Work queued between publishWaiting() and poll() is not missed, because
// its wake-up leaves the eventfd readable.
void MqttBridge::Loop::run()
{
    while (true) {
        {
            const std::lock_guard lock(m_shared.lock);
            if (m_shared.stopping)
                break;
        }
        const auto now = Clock::now();
        if (m_phase == Phase::Waiting && now >= m_nextAttempt)
            connect(now);
        if (m_phase == Phase::Up)
            publishWaiting();
        logRefusals(now);

        pollfd fds[2] = {{m_shared.wakeFd, POLLIN, 0}, {-1, 0, 0}};
        const int sock = m_phase == Phase::Waiting ? -1 : mosquitto_socket(m_client);
        if (sock >= 0)
            fds[1] = {sock, short(POLLIN | (mosquitto_want_write(m_client) ? POLLOUT : 0)), 0};
        int timeout = 1000; // libmosquitto's keep-alive runs in mosquitto_loop_misc
        if (m_phase == Phase::Waiting)
            timeout = msUntil(m_nextAttempt, now);
        else if (m_phase == Phase::Connecting)
            timeout = std::min(timeout, msUntil(m_connectDeadline, now));
        if (m_republishAt)
            timeout = std::min(timeout, msUntil(*m_republishAt, now));
        ::poll(fds, sock >= 0 ? 2 : 1, timeout);
        if (fds[0].revents & POLLIN) {
            // Reading sets the counter back to zero, so all the wake-ups since the last turn end
            // in this one.
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_shared.wakeFd, &count, sizeof count);
        }
        // Runs after a time-out as well, with no events: the keep-alive and the connect deadline
        // depend on it.
        if (sock >= 0)
            serve(Clock::now(), fds[1].revents);
    }
    finish();
}

void MqttBridge::Loop::connect(Clock::time_point now)
{
    const MqttSettings &s = m_bridge.m_settings;
    // Reasons and CONNACK flags left by the previous attempt would be taken for this one's.
    m_failure.clear();
    m_libraryError.clear();
    m_connackSeen = m_connackOk = false;
    // Non-blocking: the TCP connection (and TLS) completes in the loop, so that a broker that
    // does not answer cannot hold stop(). The name is looked up here, blocking this thread only.
    const int rc = mosquitto_connect_bind_async(m_client, utf8(s.host).constData(), s.port,
                                                s.keepAliveSeconds, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_failure = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(errno))
                                         : QString::fromUtf8(mosquitto_strerror(rc));
        retryLater(now);
        return;
    }
    m_phase = Phase::Connecting;
    m_connectDeadline = now + std::chrono::milliseconds(s.connectTimeoutMs);
}

void MqttBridge::Loop::connack(int rc)
{
    m_connackSeen = true;
    m_connackOk = rc == 0;
    if (!m_connackOk)
        m_failure = "refused: " + QString::fromUtf8(mosquitto_reason_string(rc));
}

void MqttBridge::Loop::serve(Clock::time_point now, short events)
{
    // As mosquitto_loop() does: read when the socket has something (or an error to tell),
    // write when it takes more, then keep the connection alive.
    if (events & (POLLIN | POLLERR | POLLHUP))
        mosquitto_loop_read(m_client, 1);
    // The socket is asked for again before each step, because the call before may have closed it.
    // A closed socket is how the end of a connection shows here, and the callbacks have by then
    // left their reason.
    if (mosquitto_socket(m_client) >= 0 && (events & POLLOUT))
        mosquitto_loop_write(m_client, 1);
    if (mosquitto_socket(m_client) >= 0)
        mosquitto_loop_misc(m_client);
    if (mosquitto_socket(m_client) < 0) {
        // The library's logged error wins over m_failure, because for TLS the disconnect code
        // alone does not name the cause.
        if (!m_libraryError.isEmpty())
            m_failure = m_libraryError;
        else if (m_failure.isEmpty())
            m_failure = QStringLiteral("connection lost");
        retryLater(now);
        return;
    }
    if (m_phase == Phase::Connecting) {
        // An open socket is not enough: publishing waits for a CONNACK that accepts.
        if (m_connackSeen && m_connackOk) {
            becameUp(now);
        } else if (now >= m_connectDeadline) {
            m_failure = "no answer within " + QString::number(m_bridge.m_settings.connectTimeoutMs)
                + " ms";
            retryLater(now);
        }
    }
    if (m_republishAt && now >= *m_republishAt) {
        m_republishAt.reset();
        markAll();
    }
}

void MqttBridge::Loop::becameUp(Clock::time_point)
{
    m_phase = Phase::Up;
    // Ids left over from a former connection would go on counting against MaxInFlight.
    m_inFlight.clear();
    // Reset here and not when TCP connects, so a broker that refuses the login still sees growing
    // waits.
    m_backoff.reset();
    connected = true;
    ++connects;
    log("connected to " + broker());
    // The broker holds no retained sets for us: a set retained by mistake would be written
    // again at every connection.
    const int options = MQTT_SUB_OPT_SEND_RETAIN_NEVER;
    mosquitto_subscribe_v5(m_client, nullptr, SetTopicFilter, 1, options, nullptr);
    mosquitto_subscribe_v5(m_client, nullptr, HomeAssistantStatusTopic, 1, options, nullptr);
    // The last will left "offline" retained if the former connection broke, so "online" is
    // published at each connection.
    publish(m_serviceTopic, "online", true);
    // A broker restarted without its retained messages would otherwise lack each module that has
    // not changed since.
    markAll();
}

void MqttBridge::Loop::retryLater(Clock::time_point now)
{
    // Read before the phase changes, as it picks the log's wording. m_failure must be set by now,
    // since it gives the reason there.
    const bool wasUp = m_phase == Phase::Up;
    m_phase = Phase::Waiting;
    connected = false;
    m_republishAt.reset();
    const int wait = m_backoff.next();
    m_nextAttempt = now + std::chrono::milliseconds(wait);
    log((wasUp ? "lost " : "cannot reach ") + broker() + ": " + m_failure + "; next try in "
        + QString::number(wait / 1000.0, 'f', 1) + " s");
}

void MqttBridge::Loop::markAll()
{
    const std::lock_guard lock(m_shared.lock);
    for (const auto &[key, entry] : m_shared.modules)
        m_shared.mark(key, Everything);
}

bool MqttBridge::Loop::publish(const QString &topic, const QByteArray &payload, bool retain)
{
    int mid = 0;
    const int rc = mosquitto_publish(m_client, &mid, utf8(topic).constData(), int(payload.size()),
                                     payload.constData(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS)
        return false;
    m_inFlight.insert(mid);
    return true;
}

// Answers first, then the removals, then the modules marked; as many as the broker has room
// for, the rest left waiting.
void MqttBridge::Loop::publishWaiting()
{
    // The limit is checked between items, so the one taken last may go past it: a removal or a
    // fully marked module is three messages.
    while (int(m_inFlight.size()) < MaxInFlight && mosquitto_socket(m_client) >= 0) {
        std::unique_lock lock(m_shared.lock);
        if (!m_shared.answers.empty()) {
            const Shared::Answer a = std::move(m_shared.answers.front());
            m_shared.answers.pop_front();
            // Released before publishing so that the service's threads do not wait on the client.
            lock.unlock();
            publish(a.topic, a.payload, false);
            continue;
        }
        if (!m_shared.removals.empty()) {
            const ModuleTopics t = m_shared.removals.begin()->second;
            m_shared.removals.erase(m_shared.removals.begin());
            lock.unlock();
            // An empty retained payload makes the broker forget the retained message of that
            // topic; the discovery topic goes first, which makes Home Assistant drop the device.
            publish(t.discovery, {}, true);
            publish(t.state, {}, true);
            publish(t.availability, {}, true);
            continue;
        }
        if (m_shared.dirty.empty())
            return;
        const auto [key, bits] = *m_shared.dirty.begin();
        // Taken out before publishing: a mark that arrives meanwhile makes a new entry and is
        // published in a later round.
        m_shared.dirty.erase(m_shared.dirty.begin());
        const auto at = m_shared.modules.find(key);
        if (at == m_shared.modules.end())
            continue;
        const Shared::Entry entry = at->second;
        lock.unlock();
        publishModule(key, entry, bits);
    }
}

void MqttBridge::Loop::publishModule(const ModuleKey &key, const Shared::Entry &entry,
                                     unsigned bits)
{
    // The state is read now and not when it was marked, so several readings since then become one
    // message with the latest. The store is asked without the shared lock, which its listeners
    // take themselves.
    const std::optional<ModuleState> m = m_bridge.m_store.module(key.first, key.second);
    if (!m)
        return;
    std::vector<QString> keys;
    {
        const std::lock_guard lock(m_shared.lock);
        if (const auto p = m_shared.ports.find(key.first); p != m_shared.ports.end())
            keys = p->second.keys;
        // A module read for the first time, or replaced by another, has a new ID: its device
        // gets it as its serial number.
        if (m->id != entry.publishedId)
            bits |= Discovery;
    }
    const catalogue::Catalogue &c = m_bridge.m_catalogue;
    // Two empty IDs are equal, so a module without one is not announced again at each reading.
    // When the first document went out without an ID and 4660 is read later, the difference has
    // set this bit and discovery goes out again.
    if (bits & Discovery) {
        const DiscoveryModule d {entry.topics.name, m_bridge.m_settings.serviceName, m->id, keys,
                                 m_bridge.m_settings.version};
        if (publish(entry.topics.discovery, discoveryDocument(d, c), true)) {
            // The ID counts as published only if the library took the message, and the module is
            // looked up again because it may have gone while the lock was free.
            const std::lock_guard lock(m_shared.lock);
            if (const auto at = m_shared.modules.find(key); at != m_shared.modules.end())
                at->second.publishedId = m->id;
        }
    }
    if (bits & Availability)
        publish(entry.topics.availability, m->up ? "online" : "offline", true);
    if (bits & State)
        publish(entry.topics.state, stateDocument(*m, keys, c), true);
}

void MqttBridge::Loop::received(const mosquitto_message &message)
{
    const QString topic = QString::fromUtf8(message.topic);
    if (topic == QLatin1String(HomeAssistantStatusTopic)) {
        const QByteArray payload(static_cast<const char *>(message.payload),
                                 std::min(message.payloadlen, 16));
        // Home Assistant asks for discovery once it has started; the wait spreads the load of
        // many services answering at once.
        if (payload == "online" && !m_republishAt)
            m_republishAt = Clock::now()
                + std::chrono::milliseconds(QRandomGenerator::global()->bounded(1000));
        return;
    }
    const QString name = moduleOfSetTopic(topic);
    ModuleKey key;
    QString resultTopic;
    {
        const std::lock_guard lock(m_shared.lock);
        const auto at = m_shared.byName.find(name);
        // Another service's module (they share the topic filter), or one not configured.
        if (name.isEmpty() || at == m_shared.byName.end())
            return;
        key = at->second;
        resultTopic = m_shared.modules.at(key).topics.setResult;
    }
    // Called with the lock released, since handleSet() takes it again and std::mutex cannot be
    // taken twice by one thread.
    handleSet(key, resultTopic, message);
}

void MqttBridge::Loop::handleSet(const ModuleKey &key, const QString &resultTopic,
                                 const mosquitto_message &m)
{
    bool lineChanges = false;
    {
        const std::lock_guard lock(m_shared.lock);
        if (const auto p = m_shared.ports.find(key.first); p != m_shared.ports.end())
            lineChanges = p->second.allowLineChanges;
    }
    const std::string_view payload(static_cast<const char *>(m.payload),
                                   std::size_t(std::max(m.payloadlen, 0)));
    const SetRequest set = parseSet(payload, m_bridge.m_catalogue, lineChanges);
    // A set is taken whole or not at all: a refused one writes nothing and gets a single answer.
    if (!set.accepted()) {
        refuse(resultTopic, set.key, set.reason);
        return;
    }
    {
        const std::lock_guard lock(m_shared.lock);
        const int waiting = m_shared.waitingWrites;
        // Room is checked for the whole set: with one place left, a set of two writes is refused
        // and neither runs. refuse() is not used here because it would take the lock held already.
        if (waiting + int(set.writes.size()) > MaxWaitingWrites) {
            ++setsRefused;
            ++m_refusedSinceLog;
            m_lastRefusal = QStringLiteral("too many writes waiting");
            m_shared.answer(resultTopic,
                            refusalDocument({},
                                            "busy: " + QString::number(waiting)
                                                + " writes wait already (at most "
                                                + QString::number(MaxWaitingWrites)
                                                + "); send it again once they are answered"));
            return;
        }
        // Counted before the writes are handed over, because an answer may come, and count down,
        // before write() returns.
        m_shared.waitingWrites += int(set.writes.size());
    }
    const std::weak_ptr<Shared> shared = m_bridge.m_shared;
    for (const SetWrite &w : set.writes) {
        const catalogue::Register *reg = w.reg;
        const std::int32_t asked = w.raw;
        // Called without the lock: the writer may answer at once on this thread, and the callback
        // takes the lock itself.
        m_bridge.m_writer.write({key.first, key.second, reg, asked},
                                [shared, resultTopic, reg, asked](const WriteOutcome &outcome) {
                                    // Holding the strong pointer keeps the shared state alive
                                    // until the answer is queued, even if the bridge goes
                                    // meanwhile.
                                    const auto s = shared.lock();
                                    if (!s)
                                        return;
                                    QByteArray doc = outcomeDocument(*reg, asked, outcome);
                                    const std::lock_guard lock(s->lock);
                                    --s->waitingWrites;
                                    s->answer(resultTopic, std::move(doc));
                                });
    }
}

void MqttBridge::Loop::refuse(const QString &topic, const QString &key, const QString &reason)
{
    ++setsRefused;
    ++m_refusedSinceLog;
    m_lastRefusal = reason;
    const std::lock_guard lock(m_shared.lock);
    m_shared.answer(topic, refusalDocument(key, reason));
}

// Refused sets are answered on the broker; the log has one line for them every 10 s at most,
// so that a client sending rubbish cannot fill it.
void MqttBridge::Loop::logRefusals(Clock::time_point now)
{
    // The first refusal is logged at the next turn; later ones add up until ten seconds have
    // passed, and then one line gives their number.
    if (m_refusedSinceLog == 0 || now < m_refusalLogAt)
        return;
    log("refused " + QString::number(m_refusedSinceLog)
        + " set(s); the last: " + m_lastRefusal.left(200));
    m_refusedSinceLog = 0;
    m_refusalLogAt = now + std::chrono::seconds(RefusalLogSeconds);
}

void MqttBridge::Loop::finish()
{
    // An orderly disconnect does not trigger the last will, so "offline" is published here.
    // Messages still in flight from before are waited for as well, within the same limit.
    if (m_phase == Phase::Up && publish(m_serviceTopic, "offline", true)) {
        // Until the broker has taken the service's offline, or 2 s.
        const auto end = Clock::now() + std::chrono::milliseconds(StopWaitMs);
        while (!m_inFlight.empty() && mosquitto_socket(m_client) >= 0 && Clock::now() < end) {
            pollfd fd {mosquitto_socket(m_client),
                       short(POLLIN | (mosquitto_want_write(m_client) ? POLLOUT : 0)), 0};
            ::poll(&fd, 1, msUntil(end, Clock::now()));
            mosquitto_loop_read(m_client, 1);
            if (mosquitto_socket(m_client) >= 0 && mosquitto_want_write(m_client))
                mosquitto_loop_write(m_client, 1);
        }
        mosquitto_disconnect(m_client);
        if (mosquitto_socket(m_client) >= 0)
            mosquitto_loop_write(m_client, 1);
        log("disconnected from " + broker());
    }
    connected = false;
}

MqttBridge::MqttBridge(ServiceStore &store, ModuleWriter &writer,
                       const catalogue::Catalogue &catalogue, MqttSettings settings)
    : m_store(store)
    , m_writer(writer)
    , m_catalogue(catalogue)
    , m_settings(std::move(settings))
    , m_shared(std::make_shared<Shared>())
{ }

MqttBridge::~MqttBridge()
{
    stop();
}

QString MqttBridge::start(const std::vector<MqttPort> &ports)
{
    // m_loop stays set after stop(), so a bridge can be started once; a start that failed leaves
    // it empty and may be repeated.
    if (m_loop)
        return QStringLiteral("already started");
    QByteArray password;
    if (!m_settings.passwordFile.isEmpty()) {
        const PasswordRead read = readPasswordFile(m_settings.passwordFile);
        if (!read.password)
            return read.error;
        password = *read.password;
    }
    initLibrary();
    // A broker ends the older of two connections with the same client id; the random part keeps
    // two services of one name from pushing each other out.
    const QString clientId = "tkv40d-" + topicSafe(m_settings.serviceName) + '-'
        + QString::number(QRandomGenerator::system()->generate(), 16);
    mosquitto *client = mosquitto_new(utf8(clientId).constData(), true, nullptr);
    if (!client)
        return QStringLiteral("cannot make an MQTT client (out of memory)");
    // Until the Loop exists the client belongs to this function, so each failure from here on
    // frees it through this.
    const auto fail = [client](const QString &why) {
        mosquitto_destroy(client);
        return why;
    };
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    const QByteArray user = utf8(m_settings.username);
    // MQTT 5 allows a password without a user name, so each is passed as null when it alone is
    // empty.
    if (!user.isEmpty() || !password.isEmpty()) {
        if (mosquitto_username_pw_set(client, user.isEmpty() ? nullptr : user.constData(),
                                      password.isEmpty() ? nullptr : password.constData())
            != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("the user name or password is not valid UTF-8"));
    }
    password.fill('\0');
    if (!m_settings.caFile.isEmpty()) {
        if (mosquitto_tls_set(client, utf8(m_settings.caFile).constData(), nullptr, nullptr,
                              nullptr, nullptr)
            != MOSQ_ERR_SUCCESS)
            return fail("CA file " + m_settings.caFile + ": cannot be read");
    }
    const QByteArray will = utf8(serviceAvailabilityTopic(m_settings.serviceName));
    // The 7 is the length of "offline"; the message is retained at QoS 1, so clients that come
    // later see it too.
    if (mosquitto_will_set(client, will.constData(), 7, "offline", 1, true) != MOSQ_ERR_SUCCESS)
        return fail(QStringLiteral("cannot set the last will"));
    // libmosquitto 2.0 takes CONNECT's properties from mosquitto_connect_bind_v5 alone, which
    // connects blocking (a broker that does not answer would hold stop() for the system's TCP
    // time-out). It keeps them before it checks its arguments, so a call with port -1 leaves
    // them for the non-blocking connects and connects nowhere. The broker tests check that the
    // broker keeps larger packets from the service.
    mosquitto_property *properties = nullptr;
    mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, MaxIncomingPacket);
    mosquitto_connect_bind_v5(client, utf8(m_settings.host).constData(), -1,
                              m_settings.keepAliveSeconds, nullptr, properties);
    mosquitto_property_free_all(&properties);

    // Made before the subscription below, as the listeners call wake().
    m_shared->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_shared->wakeFd < 0)
        return fail(QStringLiteral("cannot make an eventfd"));
    m_loop = std::make_unique<Loop>(*this, client);
    {
        // The ports must be known before the first listener runs, because add() ignores modules of
        // other ports.
        const std::lock_guard lock(m_shared->lock);
        for (const MqttPort &p : ports)
            m_shared->ports[p.name] = p;
    }
    m_subscription = m_store.subscribe(
        {[s = m_shared.get(), service = m_settings.serviceName](const Sample &sample) {
             // Samples without a reply are passed over: they neither add a module nor mark its
             // state. The second listener marks the availability.
             if (outcomeOf(sample.verdict) != Outcome::Reply)
                 return;
             const ModuleKey key {sample.port, sample.station};
             const std::lock_guard lock(s->lock);
             if (s->modules.count(key))
                 s->mark(key, State);
             else
                 s->add(service, key);
         },
         [s = m_shared.get()](const QString &port, int station, bool) {
             const std::lock_guard lock(s->lock);
             if (s->modules.count({port, station}))
                 s->mark({port, station}, Availability | State);
         }});
    // Comes after the subscription so that a module found between the two is not missed: it
    // arrives through the listener, the snapshot or both, and add() takes it once.
    configure(ports);
    m_thread = std::thread([this] { m_loop->run(); });
    return {};
}

void MqttBridge::configure(const std::vector<MqttPort> &ports)
{
    // Asked before the lock is taken: the store's listeners wait for that lock, so holding it here
    // could block both.
    const ServiceSnapshot snapshot = m_store.snapshot();
    const std::lock_guard lock(m_shared->lock);
    std::map<QString, MqttPort> fresh;
    for (const MqttPort &p : ports)
        fresh[p.name] = p;
    // Compares with the old ports, so this must run before they are replaced. Changed keys alter
    // both the discovery document's components and the state's members. Modules of a port no
    // longer listed stay until removeModules() names them.
    for (const auto &[key, entry] : m_shared->modules) {
        const auto was = m_shared->ports.find(key.first);
        const auto now = fresh.find(key.first);
        if (was != m_shared->ports.end() && now != fresh.end()
            && was->second.keys != now->second.keys)
            m_shared->mark(key, Discovery | State);
    }
    m_shared->ports = std::move(fresh);
    for (const ModuleState &m : snapshot.modules)
        m_shared->add(m_settings.serviceName, {m.port, m.station});
}

void MqttBridge::removeModules(const std::vector<ModuleRef> &modules)
{
    const std::lock_guard lock(m_shared->lock);
    for (const ModuleRef &r : modules) {
        const ModuleKey key {r.port, r.station};
        const auto at = m_shared->modules.find(key);
        if (at == m_shared->modules.end())
            continue;
        // The topics are kept in removals because the entry goes now, while the MQTT thread clears
        // them later, once connected.
        m_shared->removals[at->second.topics.name] = at->second.topics;
        m_shared->byName.erase(at->second.topics.name);
        m_shared->dirty.erase(key);
        m_shared->modules.erase(at);
    }
    if (m_shared->wakeFd >= 0)
        m_shared->wake();
}

void MqttBridge::stop()
{
    if (!m_loop || !m_thread.joinable())
        return;
    // Once unsubscribe returns no listener runs or will run: the shared state may go after it.
    m_store.unsubscribe(m_subscription);
    {
        const std::lock_guard lock(m_shared->lock);
        m_shared->stopping = true;
        // Comes after the flag is set: the thread then leaves poll() and sees it at the top of the
        // loop.
        m_shared->wake();
    }
    if (m_thread.joinable())
        m_thread.join();
}

std::vector<ModuleRef> MqttBridge::modules() const
{
    const std::lock_guard lock(m_shared->lock);
    std::vector<ModuleRef> refs;
    for (const auto &[key, entry] : m_shared->modules)
        refs.push_back({key.first, key.second});
    return refs;
}

MqttStatus MqttBridge::status() const
{
    // Reads atomics alone, so no lock is needed; before start() the connection's figures stay as
    // MqttStatus sets them.
    MqttStatus s;
    if (m_loop) {
        s.connected = m_loop->connected;
        s.connects = m_loop->connects;
        s.setsRefused = m_loop->setsRefused;
    }
    s.answersDropped = m_shared->answersDropped;
    return s;
}

} // namespace tkv::service::mqtt
