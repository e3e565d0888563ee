#pragma once

// What the service's HTTP server serves, all of it read-only:
//   /              the dashboard (index.html, dashboard.css, dashboard.js, favicon.svg)
//   /metrics       Prometheus's text format
//   /api/modules   the ports and modules as JSON
//   /api/history   the history as JSON series (since, port, station, key, step, limit)
//   /api/events    Server-Sent Events: each module's update as it comes
// It reads the service's state only through the store's snapshots and the history source.
// Every answer carries a strict Content-Security-Policy: the dashboard runs its own script
// file and nothing else, inline or from elsewhere.

#include "EventHub.h"
#include "HistorySource.h"
#include "HttpMessage.h"
#include "ServiceStore.h"

#include <QByteArray>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tkv::service::web {

struct WebOptions
{
    EventHub::Options events;
    // The time now, UTC in milliseconds: /api/history's since counts back from it. Null: the
    // system's clock.
    std::function<qint64()> nowMs;
    // Names of the server beside its IP addresses and localhost, that a request's Host may give
    // (WebService checks it; HostCheck.h). None: every Host is served, for a server that only
    // its tests reach; the service always sets it.
    std::optional<std::vector<std::string>> hostNames;
};

class WebSite
{
public:
    // history may be null: the service keeps none, and /api/history says so (503).
    WebSite(ServiceStore &store, HistorySource *history, WebOptions options);
    // Thread-safe, for the server's threads.
    http::Response handle(const http::Request &request);
    EventHub &events() { return m_events; }

    static const char *const ContentSecurityPolicy;

private:
    struct Asset
    {
        std::string contentType;
        QByteArray bytes;
    };
    http::Response asset(const Asset &a) const;
    http::Response metrics() const;
    http::Response modules() const;
    http::Response history(const http::Request &request) const;
    http::Response eventStream();
    qint64 now() const;

    ServiceStore &m_store;
    HistorySource *m_history;
    WebOptions m_options;
    EventHub m_events;
    std::map<std::string, Asset> m_assets; // by path
};

} // namespace tkv::service::web
