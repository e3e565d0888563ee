#pragma once

// /api/events: each client's stream of Server-Sent Events. A sample or a module going up or
// down pushes that module's update ("event: module", its JSON as in /api/modules) to every
// client; a quiet stream gets a keep-alive comment. The store's listeners only note which
// module changed, so polling never waits for a client: the hub's own thread makes the events,
// one per changed module however many samples it took meanwhile. Bounded: the modules noted,
// the clients, and each client's queue (a client that does not keep up is dropped).

#include "HttpStream.h"
#include "ServiceStore.h"

#include <QString>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace tkv::service::web {

class EventHub
{
public:
    struct Options
    {
        int keepAliveMs = 15'000;
        // Well above one update of every module of a large service (512 of about 500 bytes),
        // so that only a client that stopped reading is dropped.
        std::size_t clientQueueBytes = 1 << 20;
        std::size_t maxClients = 32;
        // What a client is told to wait before it reconnects.
        int retryMs = 3000;
    };

    EventHub(ServiceStore &store, Options options);
    ~EventHub(); // ends every client's stream
    EventHub(const EventHub &) = delete;
    EventHub &operator=(const EventHub &) = delete;

    // A new client's stream; null when maxClients listen already.
    std::shared_ptr<http::Stream> open();
    std::size_t clients();

private:
    using ModuleKey = std::pair<QString, int>;
    void note(const QString &port, int station);
    void run();
    // Pushes text to every client, forgetting those whose stream has ended.
    void broadcast(const std::string &text);

    ServiceStore &m_store;
    const Options m_options;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::set<ModuleKey> m_changed;
    std::vector<std::shared_ptr<http::Stream>> m_clients;
    bool m_stopping = false;
    ServiceStore::Subscription m_subscription = 0;
    std::thread m_thread;
};

} // namespace tkv::service::web
