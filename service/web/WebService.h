#pragma once

// The service's HTTP side as the program starts it: the server on its address and port, and
// what it serves (WebSite), over the store and the history source, which must outlive it.
//
//     web::WebService http(store, &history, serverOptions);
//     std::string error;
//     if (!http.start(&error)) { /* one line: "127.0.0.1:9640: Address already in use" */ }
//     ...
//     http.stop(); // before the store and the history go
//
// With web.hostNames, a request whose Host names neither an IP address, localhost nor one of
// them with the port listened on is answered 421 (HostCheck.h), against DNS rebinding.

#include "HttpServer.h"
#include "WebSite.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tkv::service::web {

class WebService
{
public:
    WebService(ServiceStore &store, HistorySource *history, http::ServerOptions server,
               WebOptions web = {});
    ~WebService(); // stops
    WebService(const WebService &) = delete;
    WebService &operator=(const WebService &) = delete;

    bool start(std::string *error);
    // Ends every event stream and connection; no handler runs once it returns.
    void stop();
    std::uint16_t port() const { return m_server.port(); }
    WebSite &site() { return *m_site; }

private:
    std::optional<std::vector<std::string>> m_hostNames;
    std::unique_ptr<WebSite> m_site;
    http::Server m_server;
};

} // namespace tkv::service::web
