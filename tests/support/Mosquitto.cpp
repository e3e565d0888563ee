/*
 * Runs a real mosquitto broker on the loopback address and a client that talks to it. The broker
 * side writes a password file and a configuration, starts the process and polls until its ports
 * listen. The client side leaves the network to libmosquitto's own thread, whose callbacks store
 * subscriptions, acknowledgements and messages under m_lock and signal m_changed. The test's
 * thread blocks on that condition variable with a time-out. connect() comes first, since it starts
 * the network thread.
 */
#include "Mosquitto.h"

#include "Ser2net.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace tkv::test {

namespace {

// Goes by the effective user id, and falls back to root when that id has no entry in the user
// database.
std::string userName()
{
    const passwd *pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : "root";
}

bool run(const std::vector<std::string> &args, const std::string &errPath)
{
    ChildProcess p;
    // A tool that takes longer than 10 s gives -1 here and is ended by p's destructor.
    return p.start(args, errPath) && p.wait(10'000) == 0;
}

} // namespace

bool MosquittoBroker::start(const std::string &folder, const Users &users, int port, int timeoutMs)
{
    const std::string passwd = folder + "/mosquitto.passwd";
    // Drops the users of an earlier start in the same folder, and makes the check below add -c for
    // the first user.
    std::remove(passwd.c_str());
    for (const auto &[user, password] : users) {
        std::vector<std::string> args {"mosquitto_passwd", "-b", passwd, user, password};
        // The -c option creates the file and would overwrite an existing one, so only the first
        // user gets it and later ones are appended. It goes in at index 1, right after the
        // program's name.
        if (!std::ifstream(passwd))
            args.insert(args.begin() + 1, "-c");
        if (!run(args, folder + "/mosquitto_passwd.err"))
            return false;
    }
    if (port != 0)
        return startOn(folder, port, timeoutMs);
    // A port found free may be taken before the broker binds it: then another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startOn(folder, Ser2net::freePort(), timeoutMs))
            return true;
        // Makes the next attempt choose a new TLS port too, as that one may be what was taken.
        m_tlsPort = 0;
    }
    return false;
}

bool MosquittoBroker::startOn(const std::string &folder, int port, int timeoutMs)
{
    m_port = port;
    const std::string config = folder + "/mosquitto.conf";
    std::ofstream conf(config);
    // "user": as root the broker would otherwise become the mosquitto user, who may not read
    // the test's folder.
    conf << "listener " << port << " 127.0.0.1\n"
         << "allow_anonymous false\n"
         << "password_file " << folder << "/mosquitto.passwd\n"
         << "persistence false\n"
         << "log_dest stderr\n"
         << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
         << "user " << userName() << "\n";
    if (m_tls) {
        // A TLS port from an earlier start is kept unless it clashes with the plain listener's.
        if (m_tlsPort == 0 || m_tlsPort == port)
            m_tlsPort = Ser2net::freePort();
        // The options after a listener are that listener's.
        conf << "listener " << m_tlsPort << " 127.0.0.1\n"
             << "certfile " << m_tls->certFile << "\n"
             << "keyfile " << m_tls->keyFile << "\n";
    }
    // Closing flushes the file before the broker reads it, and lets the check below catch a failed
    // write.
    conf.close();
    if (!conf || !m_process.start({"mosquitto", "-c", config}, folder + "/mosquitto.log"))
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (Ser2net::listening(port) && (!m_tls || Ser2net::listening(m_tlsPort)))
            return true;
        if (m_process.wait(0) >= 0)
            return false; // it ended: the port was taken, or the configuration refused
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The process must be gone before another attempt, since ChildProcess::start() refuses while
    // it runs one.
    m_process.stop();
    return false;
}

MqttPeer::MqttPeer()
{
    mosquitto_lib_init();
    // With no id given and a clean session, the library makes up a client id. The last argument
    // comes back to each callback as self.
    m_client = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(m_client, &MqttPeer::onConnect);
    mosquitto_subscribe_callback_set(m_client, &MqttPeer::onSubscribe);
    mosquitto_publish_callback_set(m_client, &MqttPeer::onPublish);
    mosquitto_message_callback_set(m_client, &MqttPeer::onMessage);
    mosquitto_reconnect_delay_set(m_client, 1, 1, false);
}

MqttPeer::~MqttPeer()
{
    // The order matters: the disconnect lets the network thread finish, the unforced stop joins
    // it, and only then can the client be freed without a callback still using it.
    mosquitto_disconnect(m_client);
    mosquitto_loop_stop(m_client, false);
    mosquitto_destroy(m_client);
}

bool MqttPeer::connect(int port, const std::string &user, const std::string &password,
                       const std::vector<std::string> &filters, int timeoutMs)
{
    {
        // Set before the network thread starts, because onConnect() reads the filters there.
        const std::lock_guard lock(m_lock);
        m_filters = filters;
        m_subscribed = 0;
    }
    mosquitto_username_pw_set(m_client, user.c_str(), password.c_str());
    if (mosquitto_connect_async(m_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS
        || mosquitto_loop_start(m_client) != MOSQ_ERR_SUCCESS)
        return false;
    // Success means that the broker has answered every subscription, so messages published from
    // now on are not missed. A refused login subscribes to nothing and runs into the time-out.
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_subscribed == int(m_filters.size()); });
}

// Runs on the network thread, again after each reconnect. A clean session keeps no subscriptions,
// so they are counted from 0 and requested anew. The filters are copied so that the lock is not
// held during the library calls.
void MqttPeer::onConnect(mosquitto *client, void *self, int rc)
{
    auto *peer = static_cast<MqttPeer *>(self);
    if (rc != 0)
        return;
    std::vector<std::string> filters;
    {
        const std::lock_guard lock(peer->m_lock);
        peer->m_subscribed = 0;
        filters = peer->m_filters;
    }
    for (const std::string &f : filters)
        mosquitto_subscribe(client, nullptr, f.c_str(), 1);
}

void MqttPeer::onSubscribe(mosquitto *, void *self, int, int, const int *)
{
    auto *peer = static_cast<MqttPeer *>(self);
    const std::lock_guard lock(peer->m_lock);
    ++peer->m_subscribed;
    peer->m_changed.notify_all();
}

// At QoS 1 this comes with the broker's acknowledgement. The id is stored, so an acknowledgement
// that arrives before publish() starts to wait is still found.
void MqttPeer::onPublish(mosquitto *, void *self, int mid)
{
    auto *peer = static_cast<MqttPeer *>(self);
    const std::lock_guard lock(peer->m_lock);
    peer->m_acknowledged.push_back(mid);
    peer->m_changed.notify_all();
}

void MqttPeer::onMessage(mosquitto *, void *self, const mosquitto_message *m)
{
    auto *peer = static_cast<MqttPeer *>(self);
    // The library frees its message after the callback, so everything is copied. The payload has
    // no terminating zero and needs its length.
    Message message {m->topic,
                     std::string(static_cast<const char *>(m->payload), std::size_t(m->payloadlen)),
                     m->retain};
    const std::lock_guard lock(peer->m_lock);
    peer->m_messages.push_back(std::move(message));
    peer->m_changed.notify_all();
}

bool MqttPeer::publish(const std::string &topic, const std::string &payload, bool retain,
                       int timeoutMs)
{
    int mid = 0;
    if (mosquitto_publish(m_client, &mid, topic.c_str(), int(payload.size()), payload.data(), 1,
                          retain)
        != MOSQ_ERR_SUCCESS)
        return false;
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::find(m_acknowledged.begin(), m_acknowledged.end(), mid) != m_acknowledged.end();
    });
}

std::optional<MqttPeer::Message>
MqttPeer::waitFor(const std::function<bool(const Message &)> &match, int timeoutMs)
{
    std::unique_lock lock(m_lock);
    std::optional<Message> found;
    // Messages already received are checked before any waiting, oldest first. match runs with
    // m_lock held, so it must not call back into this peer's locking methods.
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const Message &m : m_messages) {
            if (match(m)) {
                found = m;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<MqttPeer::Message> MqttPeer::nth(const std::string &topic, std::size_t index,
                                               int timeoutMs)
{
    std::unique_lock lock(m_lock);
    std::optional<Message> found;
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t seen = 0;
        for (const Message &m : m_messages) {
            // index counts from 0 and seen grows only on the right topic: for topics a, b, a,
            // index 1 of a is the third message.
            if (m.topic == topic && seen++ == index) {
                found = m;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<MqttPeer::Message> MqttPeer::last(const std::string &topic, int timeoutMs)
{
    std::unique_lock lock(m_lock);
    std::optional<Message> found;
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // Searches from the newest back, and returns at once if the topic has any message; it does
        // not wait for a newer one.
        for (auto m = m_messages.rbegin(); m != m_messages.rend(); ++m) {
            if (m->topic == topic) {
                found = *m;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<MqttPeer::Message> MqttPeer::messages() const
{
    const std::lock_guard lock(m_lock);
    // Returns a copy, which the caller can go through while the network thread adds more.
    return m_messages;
}

void MqttPeer::clear()
{
    const std::lock_guard lock(m_lock);
    // Restarts the counting of nth(); the acknowledgements stay.
    m_messages.clear();
}

} // namespace tkv::test
