#include "WebService.h"

namespace tkv::service::web {

WebService::WebService(ServiceStore &store, HistorySource *history, http::ServerOptions server,
                       WebOptions web)
    : m_site(std::make_unique<WebSite>(store, history, std::move(web)))
    , m_server(std::move(server),
               [site = m_site.get()](const http::Request &r) { return site->handle(r); })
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
