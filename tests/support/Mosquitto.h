#pragma once

// Debian's mosquitto broker for a test, and a client of it in the test's own process.
//
// The broker listens on 127.0.0.1 alone, on a port that was free when it started (or the one
// given, to start it again where its clients look for it), with a password file made by
// mosquitto_passwd and no anonymous access; its configuration, password file and log are in the
// test's folder, nothing is kept between its runs, and it runs as a tkv::test::ChildProcess,
// stopped by its process id.

#include "ChildProcess.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace tkv::test {

class MosquittoBroker
{
public:
    using Users = std::vector<std::pair<std::string, std::string>>; // name, password
    // A second listener on 127.0.0.1 that speaks TLS with this certificate and key (PEM), beside
    // the plain one; the same users.
    struct Tls
    {
        std::string certFile;
        std::string keyFile;
    };

    // Starts the broker with its own files in folder and waits up to timeoutMs until it
    // listens. port 0 takes a free one (tried again on another if it was taken meanwhile).
    bool start(const std::string &folder, const Users &users, int port = 0, int timeoutMs = 10'000);
    // Given before start(): the broker listens for TLS too, on tlsPort().
    void setTls(Tls tls) { m_tls = std::move(tls); }
    // SIGTERM by its process id; true once it has ended.
    bool stop() { return m_process.stop() >= 0; }
    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; }
    std::string log() const { return m_process.errorOutput(); }

private:
    bool startOn(const std::string &folder, int port, int timeoutMs);

    ChildProcess m_process;
    int m_port = 0;
    std::optional<Tls> m_tls;
    int m_tlsPort = 0;
};

// A client on libmosquitto's own thread, which reconnects by itself and subscribes again: it
// keeps every message of its subscriptions, and waits for the one a test looks for.
class MqttPeer
{
public:
    struct Message
    {
        std::string topic;
        std::string payload;
        bool retained = false;
    };

    MqttPeer();
    ~MqttPeer();
    MqttPeer(const MqttPeer &) = delete;
    MqttPeer &operator=(const MqttPeer &) = delete;

    // Connects and subscribes; true once the broker has granted every subscription, so that
    // the retained messages are on their way.
    bool connect(int port, const std::string &user, const std::string &password,
                 const std::vector<std::string> &filters, int timeoutMs = 10'000);
    // At QoS 1; true once the broker has acknowledged it.
    bool publish(const std::string &topic, const std::string &payload, bool retain = false,
                 int timeoutMs = 10'000);
    // The first message so far, or from now on within timeoutMs, for which match is true.
    std::optional<Message> waitFor(const std::function<bool(const Message &)> &match,
                                   int timeoutMs = 20'000);
    // The message number index (from 0) on topic, once it has come within timeoutMs.
    std::optional<Message> nth(const std::string &topic, std::size_t index, int timeoutMs = 20'000);
    // The last message on topic so far, or one within timeoutMs.
    std::optional<Message> last(const std::string &topic, int timeoutMs = 20'000);
    std::vector<Message> messages() const;
    void clear();

private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onSubscribe(mosquitto *, void *self, int mid, int count, const int *granted);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);

    mosquitto *m_client = nullptr;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_filters;
    int m_subscribed = 0; // subscriptions granted since the last connection
    std::vector<int> m_acknowledged;
    std::vector<Message> m_messages;
};

} // namespace tkv::test
