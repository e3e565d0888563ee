/*
 * Turns the store's notices into Server-Sent Events for the open streams. The listeners only put a
 * port and station into a set under m_lock and wake the hub's thread. That thread takes the whole
 * set, reads each module's present state from the store and pushes one text to the clients. The
 * same lock guards the client list and the stop flag; the thread lets go of it before it reads the
 * store or pushes.
 */
#include "EventHub.h"

#include "ApiJson.h"

#include <QJsonDocument>

#include <algorithm>
#include <chrono>

namespace tkv::service::web {

EventHub::EventHub(ServiceStore &store, Options options)
    : m_store(store)
    , m_options(options)
{
    ServiceStore::Listener listener;
    listener.sample = [this](const Sample &s) { note(s.port, s.station); };
    listener.availability = [this](const QString &port, int station, bool) { note(port, station); };
    m_subscription = m_store.subscribe(std::move(listener));
    // Started last, once the members that run() uses are ready. A change noted since subscribe()
    // is not lost, because run() looks at m_changed before it first sleeps.
    m_thread = std::thread([this] { run(); });
}

EventHub::~EventHub()
{
    // The listeners hold this, so they are taken off before anything is torn down. The thread is
    // joined before m_clients is walked without the lock.
    m_store.unsubscribe(m_subscription);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    for (const auto &client : m_clients)
        client->close();
}

std::shared_ptr<http::Stream> EventHub::open()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Ended streams go first, so that they take no place under maxClients from a new client.
    m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                   [](const auto &c) { return c->ended(); }),
                    m_clients.end());
    if (m_stopping || m_clients.size() >= m_options.maxClients)
        return nullptr;
    auto stream = std::make_shared<http::Stream>(m_options.clientQueueBytes);
    // Queued before the stream joins m_clients, so it precedes every event; a retryMs of 3000
    // gives "retry: 3000".
    stream->push("retry: " + std::to_string(m_options.retryMs) + "\n\n");
    m_clients.push_back(stream);
    return stream;
}

std::size_t EventHub::clients()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return std::size_t(std::count_if(m_clients.begin(), m_clients.end(),
                                     [](const auto &c) { return !c->ended(); }));
}

void EventHub::note(const QString &port, int station)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Three samples of one module before the thread wakes leave one entry, and so one event.
        m_changed.emplace(port, station);
    }
    m_wake.notify_one();
}

void EventHub::run()
{
    using Clock = std::chrono::steady_clock;
    const auto keepAlive = std::chrono::milliseconds(m_options.keepAliveMs);
    auto nextKeepAlive = Clock::now() + keepAlive;
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stopping) {
        // The condition is tested before sleeping, so a note() made while the lock was free is
        // taken up at once.
        m_wake.wait_until(lock, nextKeepAlive, [this] { return m_stopping || !m_changed.empty(); });
        if (m_stopping)
            break;
        const std::set<ModuleKey> changed = std::move(m_changed);
        m_changed.clear();
        // broadcast() locks m_lock itself, so holding it here would deadlock; note() would also
        // wait for the JSON to be made.
        lock.unlock();

        std::string text;
        for (const auto &[port, station] : changed) {
            if (const auto m = m_store.module(port, station)) {
                text += "event: module\ndata: "
                    + QJsonDocument(moduleJson(*m)).toJson(QJsonDocument::Compact).toStdString()
                    + "\n\n";
            }
        }
        // Reached with no text when the deadline passed, or when the store had none of the changed
        // modules. Any text sent moves the deadline on, so only a quiet stream gets this.
        if (text.empty() && Clock::now() >= nextKeepAlive)
            text = ": keep-alive\n\n";
        if (!text.empty()) {
            broadcast(text);
            nextKeepAlive = Clock::now() + keepAlive;
        }
        lock.lock();
    }
}

void EventHub::broadcast(const std::string &text)
{
    std::vector<std::shared_ptr<http::Stream>> clients;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The copied pointers keep each stream alive through the pushes, so an address in ended
        // cannot come to mean a newer stream.
        clients = m_clients;
    }
    std::vector<http::Stream *> ended;
    for (const auto &client : clients) {
        if (!client->push(text))
            ended.push_back(client.get());
    }
    if (ended.empty())
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                   [&](const auto &c) {
                                       return std::find(ended.begin(), ended.end(), c.get())
                                           != ended.end();
                                   }),
                    m_clients.end());
}

} // namespace tkv::service::web
