/*
 * Puts the HTTP server in front of the site, checking each request's Host before the site sees it
 * when host names are configured.
 */
#include "WebService.h"

#include "HostCheck.h"

namespace tkv::service::web {

WebService::WebService(ServiceStore &store, HistorySource *history, http::ServerOptions server,
                       WebOptions web)
    : m_hostNames(web.hostNames)
    , m_site(std::make_unique<WebSite>(store, history, std::move(web)))
    , m_server(std::move(server), [this](const http::Request &r) {
        // The port is asked of m_server at each request, since this is set up before start(). The
        // names are a copy, made before web is moved into the site.
        if (m_hostNames) {
            if (const auto refused = refusedHost(r, {m_server.port(), *m_hostNames}))
                return misdirected(*refused);
        }
        return m_site->handle(r);
    })
{ }

WebService::~WebService()
{
    stop();
}

bool WebService::start(std::string *error)
{
    return m_server.start(error);
}

void WebService::stop()
{
    m_server.stop();
}

} // namespace tkv::service::web
