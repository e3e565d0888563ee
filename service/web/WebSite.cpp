/*
 * Answers the server's requests by path: dashboard files held in memory, or a document made from
 * the store or the history source at that moment. handle() picks the answer and then adds the
 * common header fields, whichever branch made it. /api/events differs in that its answer carries a
 * stream from the event hub, which goes on filling it after handle() has returned. The asset map
 * is filled in the constructor and only read later, so the server's threads share it without a
 * lock.
 */
#include "WebSite.h"

#include "ApiJson.h"
#include "HttpStream.h"
#include "PrometheusText.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace tkv::service::web {

// default-src 'none' forbids whatever is not listed, and connect-src 'self' lets the dashboard's
// script call the /api paths. base-uri, form-action and frame-ancestors do not fall back to
// default-src, so each has to be named.
const char *const WebSite::ContentSecurityPolicy
    = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
      "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

namespace {

// The header fields of every answer.
void secure(http::Response &r, const char *cacheControl)
{
    r.headers.emplace_back("Content-Security-Policy", WebSite::ContentSecurityPolicy);
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    r.headers.emplace_back("Cache-Control", cacheControl);
}

http::Response json(int status, const QByteArray &document)
{
    http::Response r;
    r.status = status;
    r.contentType = "application/json";
    r.body = document.toStdString();
    return r;
}

http::Response jsonError(int status, const QString &says)
{
    // Building the object through QJsonDocument escapes quotes and line breaks in the message.
    return json(status,
                QJsonDocument(QJsonObject {{"error", says}}).toJson(QJsonDocument::Compact));
}

} // namespace

// The hub is given m_options.events, not options.events, because options has been moved from by
// then. That relies on m_options being declared before m_events.
WebSite::WebSite(ServiceStore &store, HistorySource *history, WebOptions options)
    : m_store(store)
    , m_history(history)
    , m_options(std::move(options))
    , m_events(store, m_options.events)
{
    const struct
    {
        const char *path;
        const char *resource;
        const char *type;
    } files[] = {
        {"/", ":/tkv40d/index.html", "text/html; charset=utf-8"},
        {"/dashboard.css", ":/tkv40d/dashboard.css", "text/css; charset=utf-8"},
        {"/dashboard.js", ":/tkv40d/dashboard.js", "text/javascript; charset=utf-8"},
        {"/favicon.svg", ":/tkv40d/favicon.svg", "image/svg+xml"},
    };
    for (const auto &f : files) {
        QFile file(QString::fromLatin1(f.resource));
        // A resource that does not open gets no entry, and its path is then answered 404.
        if (file.open(QIODevice::ReadOnly))
            m_assets[f.path] = Asset {f.type, file.readAll()};
    }
}

http::Response WebSite::handle(const http::Request &request)
{
    http::Response r;
    const char *cache = "no-store";
    // /index.html is another name for "/", so the page is held once.
    const auto found = m_assets.find(request.path == "/index.html" ? "/" : request.path);
    if (found != m_assets.end()) {
        r = asset(found->second);
        // no-cache lets a browser keep the file but makes it ask again before using it; the other
        // answers, under no-store, are not to be kept at all.
        cache = "no-cache";
    } else if (request.path == "/metrics") {
        r = metrics();
    } else if (request.path == "/api/modules") {
        r = modules();
    } else if (request.path == "/api/history") {
        r = history(request);
    } else if (request.path == "/api/events") {
        // HEAD gets the content type without opening a stream, so it takes none of the hub's
        // maxClients places.
        r = request.isHead() ? http::Response {} : eventStream();
        if (request.isHead())
            r.contentType = "text/event-stream";
    } else {
        r = http::Response::text(404, "Not found.\n");
    }
    secure(r, cache);
    return r;
}

http::Response WebSite::asset(const Asset &a) const
{
    http::Response r;
    r.contentType = a.contentType;
    r.body = a.bytes.toStdString();
    return r;
}

http::Response WebSite::metrics() const
{
    http::Response r;
    r.contentType = PrometheusContentType;
    r.body = prometheusText(m_store.snapshot());
    return r;
}

http::Response WebSite::modules() const
{
    return json(200, modulesDocument(m_store.snapshot(), now()));
}

http::Response WebSite::history(const http::Request &request) const
{
    // Read once, so that the start counted back from now and the document use the same moment.
    const qint64 at = now();
    QString error;
    const auto parsed = parseHistoryRequest(request, at, error);
    // The parameters are checked before the history is looked for, so a malformed request gets 400
    // even where no history is kept.
    if (!parsed)
        return jsonError(400, error);
    if (!m_history)
        return jsonError(503, QStringLiteral("the service keeps no history"));
    QByteArray document;
    if (!historyDocument(*m_history, *parsed, at, document, error))
        return jsonError(503, error);
    return json(200, document);
}

http::Response WebSite::eventStream()
{
    auto stream = m_events.open();
    if (!stream)
        return http::Response::text(503, "Too many event streams.\n");
    http::Response r;
    r.contentType = "text/event-stream";
    // The hub keeps its own share of the stream and pushes into it while the server sends it.
    r.stream = std::move(stream);
    return r;
}

qint64 WebSite::now() const
{
    return m_options.nowMs ? m_options.nowMs() : QDateTime::currentMSecsSinceEpoch();
}

} // namespace tkv::service::web
