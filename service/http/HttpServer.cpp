/*
 * Runs a libmicrohttpd daemon that has no listening socket of its own: an Acceptor feeds it
 * connections, and onRequest() turns each GET or HEAD into a Request for the handler and queues
 * the Response. A streamed body goes through a Binding, which ties the Stream to its connection so
 * that sending can pause and resume. The lock in Private guards the set of bindings and the
 * stopping flag, so that stop() reaches streams being made at that moment too. start() opens the
 * listener, then the daemon, then the hand-off; stop() ends the acceptor, closes the streams and
 * stops the daemon, in that order.
 */
#include "HttpServer.h"

#include "Acceptor.h"
#include "HttpStream.h"

#include <microhttpd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <strings.h>

namespace tkv::http {

// Names are compared exactly, case included. The pointer leads into this request's own list, so it
// lasts no longer than that.
const std::string *Request::queryValue(std::string_view name) const
{
    for (const auto &[key, value] : query) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

const std::string *Request::header(std::string_view name) const
{
    for (const auto &[key, value] : headers) {
        // The sizes are compared first, or Accept would match the start of Accept-Encoding. The
        // length also bounds the comparison, as a string_view need not end in a null character.
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return &value;
    }
    return nullptr;
}

Response Response::text(int status, std::string body)
{
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

namespace {

// A stream and the connection that sends it, alive from the response's making until
// libmicrohttpd lets the response go (the connection ended).
struct Binding
{
    std::shared_ptr<Stream> stream;
    MHD_Connection *connection;
    Server::Private *owner;
};

} // namespace

struct Server::Private
{
    std::unique_ptr<Acceptor> acceptor;
    // Atomic because libmicrohttpd's threads change it while the acceptor's thread reads it.
    std::atomic<unsigned> served {0}; // connections libmicrohttpd has started and not closed
    std::mutex lock;
    // Guarded by lock, and passed to bind() for a stream made after stop() has gone through the
    // bindings.
    bool stopping = false;
    // Not owners: a binding is deleted by releaseStream(), which takes it out of the set first.
    std::set<Binding *> bindings;
};

namespace {

void logLine(void *cls, const char *format, va_list args)
{
    const auto *options = static_cast<const ServerOptions *>(cls);
    if (!options->log)
        return;
    // A longer message is cut to 511 characters.
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    options->log(text);
}

void countConnection(void *cls, MHD_Connection *, void **, MHD_ConnectionNotificationCode code)
{
    auto *p = static_cast<Server::Private *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        ++p->served;
    else if (code == MHD_CONNECTION_NOTIFY_CLOSED)
        --p->served;
}

// Copies one name and value into the list behind cls. A parameter without '=' comes with a null
// value and is stored as an empty string; MHD_YES asks for the next pair.
MHD_Result collect(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    auto *into = static_cast<std::vector<std::pair<std::string, std::string>> *>(cls);
    into->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

ssize_t readStream(void *cls, uint64_t, char *buffer, size_t max)
{
    auto *binding = static_cast<Binding *>(cls);
    MHD_Connection *connection = binding->connection;
    // The stream gets the means to suspend its connection while it has nothing to send. The
    // callback given to bind() in makeStreamResponse() is the counterpart that resumes it.
    const long n
        = binding->stream->read(buffer, max, [connection] { MHD_suspend_connection(connection); });
    if (n == Stream::EndOfStream)
        return MHD_CONTENT_READER_END_OF_STREAM;
    if (n == Stream::EndWithError)
        return MHD_CONTENT_READER_END_WITH_ERROR;
    return ssize_t(n);
}

void releaseStream(void *cls)
{
    auto *binding = static_cast<Binding *>(cls);
    // Unbound first, since the stream may outlive this connection and holds a callback with its
    // pointer.
    binding->stream->unbind();
    {
        // stop() walks the set under the same lock, so it cannot meet a binding that is already
        // deleted.
        std::lock_guard<std::mutex> lock(binding->owner->lock);
        binding->owner->bindings.erase(binding);
    }
    delete binding;
}

MHD_Response *makeStreamResponse(Server::Private &owner, MHD_Connection *connection,
                                 std::shared_ptr<Stream> stream)
{
    auto *binding = new Binding {std::move(stream), connection, &owner};
    // The length is unknown in advance; libmicrohttpd asks readStream() for up to 4096 bytes at a
    // time and calls releaseStream() when the response is let go.
    MHD_Response *response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &readStream,
                                                               binding, &releaseStream);
    if (!response) {
        // Without a response releaseStream() will not be called, so the binding is freed here.
        binding->stream->unbind();
        delete binding;
        return nullptr;
    }
    // Held over both bind() and insert(): stop() has either set the flag already, and bind() is
    // told, or comes later and finds the binding in the set.
    std::lock_guard<std::mutex> lock(owner.lock);
    binding->stream->bind([connection] { MHD_resume_connection(connection); }, owner.stopping);
    owner.bindings.insert(binding);
    return response;
}

MHD_Result queue(MHD_Connection *connection, Server::Private &owner, Response r, bool head)
{
    MHD_Response *response = nullptr;
    if (r.stream && !head) {
        response = makeStreamResponse(owner, connection, std::move(r.stream));
    } else {
        // A HEAD request sends no body, so the stream is closed at once rather than left for its
        // feeder to fill.
        if (r.stream)
            r.stream->close();
        // Copied, because r is gone when this function returns while the body may be sent later.
        response
            = MHD_create_response_from_buffer(r.body.size(), r.body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.c_str());
    // One request a connection: each request line then passes the acceptor's check.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    for (const auto &[name, value] : r.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, unsigned(r.status), response);
    // Drops only this function's reference; a queued response lives on until it has been sent. If
    // queuing failed, this frees it, and a stream's binding with it.
    MHD_destroy_response(response);
    return queued;
}

bool hasBody(MHD_Connection *connection)
{
    const char *length
        = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const char *coding = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                     MHD_HTTP_HEADER_TRANSFER_ENCODING);
    // Content-Length: 0 passes as no body; another length, or a Transfer-Encoding of whatever
    // kind, counts as one.
    return coding || (length && std::strcmp(length, "0") != 0);
}

} // namespace

struct ServerCallbacks
{
    // Called once the request line and header fields are in, then again for each piece of a
    // body; the answer is queued at the first call, so a body is never read.
    static MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url,
                                const char *method, const char *, const char *, size_t *uploadSize,
                                void **requestState)
    {
        auto *server = static_cast<Server *>(cls);
        // Only its address matters, as a mark in requestState that the request has had its answer;
        // libmicrohttpd starts each request with a null there.
        static int answered;
        // Setting the size to 0 tells libmicrohttpd that the piece has been dealt with.
        if (*requestState == &answered) {
            *uploadSize = 0;
            return MHD_YES;
        }
        *requestState = &answered;

        const std::string verb(method);
        if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD) {
            Response r = Response::text(MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET and HEAD.\n");
            r.headers.emplace_back(MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
            return queue(connection, *server->m_private, std::move(r), false);
        }
        const bool head = verb == MHD_HTTP_METHOD_HEAD;
        // Checked before the handler runs, so the handler does not see a request that announces a
        // body.
        if (hasBody(connection)) {
            return queue(connection, *server->m_private,
                         Response::text(MHD_HTTP_CONTENT_TOO_LARGE, "A request has no body.\n"),
                         head);
        }
        Request request;
        request.method = verb;
        request.path = url;
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect, &request.query);
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect, &request.headers);
        Response response;
        // The caller is a C library, which an exception must not pass through. The log gets the
        // details and the client a general 500.
        try {
            response = server->m_handler(request);
        } catch (const std::exception &e) {
            if (server->m_options.log)
                server->m_options.log(request.path + ": " + e.what());
            response = Response::text(MHD_HTTP_INTERNAL_SERVER_ERROR, "Internal error.\n");
        }
        return queue(connection, *server->m_private, std::move(response), head);
    }
};

Server::Server(ServerOptions options, Handler handler)
    : m_options(std::move(options))
    , m_handler(std::move(handler))
    , m_private(std::make_unique<Private>())
{ }

Server::~Server()
{
    stop();
}

bool Server::start(std::string *error)
{
    if (m_daemon)
        return true;
    // The line may take half of the connection's memory, which leaves the rest for the header
    // fields: 32,768 bytes would allow a line of 16,384.
    m_private->acceptor = std::make_unique<Acceptor>(Acceptor::Options {
        m_options.connectionMemoryBytes / 2, int(m_options.requestLineTimeoutSeconds * 1000),
        m_options.connectionLimit});
    // Listening comes before the daemon, so a port in use is reported before threads are started.
    // Clients that connect meanwhile wait in the system's queue until the acceptor starts.
    if (!m_private->acceptor->listen(m_options.address, m_options.port, error))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_private->lock);
        // Cleared for a start after an earlier stop(), or new streams would be bound as if the
        // server were stopping.
        m_private->stopping = false;
    }
    // poll(), not epoll: libmicrohttpd 0.9.75 waits on epoll edge-triggered, and a client's close
    // that comes with the last of its bytes then went unseen until the idle time-out, holding a
    // connection of the limit; poll() reports the end of the stream until it is read.
    // The logger comes first: libmicrohttpd tells of the options after it through it. Its own
    // bound on connections lies above the acceptor's, which counts the connections started
    // and may hand off a few before they are.
    m_daemon = MHD_start_daemon(
        MHD_USE_NO_LISTEN_SOCKET | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL
            | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG,
        0, nullptr, nullptr, &ServerCallbacks::onRequest, this, MHD_OPTION_EXTERNAL_LOGGER,
        &logLine, &m_options, MHD_OPTION_THREAD_POOL_SIZE, m_options.threads,
        MHD_OPTION_CONNECTION_LIMIT, m_options.connectionLimit + 16, MHD_OPTION_NOTIFY_CONNECTION,
        &countConnection, m_private.get(), MHD_OPTION_CONNECTION_TIMEOUT,
        m_options.idleTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        m_options.connectionMemoryBytes, MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
    if (!m_daemon) {
        m_private->acceptor.reset();
        if (error)
            *error = m_options.address + ": the HTTP server could not start its threads";
        return false;
    }
    MHD_Daemon *daemon = m_daemon;
    const ServerOptions *options = &m_options;
    Private *p = m_private.get();
    // The callback runs on the acceptor's thread. Its plain pointers hold because stop() ends that
    // thread before it stops the daemon.
    m_private->acceptor->start(
        [daemon, options, p](int socket, const sockaddr *address, socklen_t length) {
            // False leaves the socket with the acceptor, which answers 503.
            if (p->served.load() >= options->connectionLimit)
                return false;
            // libmicrohttpd closes the socket itself when it cannot take it.
            if (MHD_add_connection(daemon, socket, address, length) != MHD_YES && options->log)
                options->log(std::string("a connection was dropped: ") + std::strerror(errno));
            // True even when the connection was dropped: the socket is closed by then, and false
            // would have the acceptor go on using its descriptor.
            return true;
        });
    return true;
}

void Server::stop()
{
    if (!m_daemon)
        return;
    // Joins the acceptor's thread, so that no connection is added to a daemon that is stopping.
    m_private->acceptor.reset();
    {
        // Wakes every stream at rest: libmicrohttpd may not stop while one is suspended.
        std::lock_guard<std::mutex> lock(m_private->lock);
        m_private->stopping = true;
        for (Binding *binding : m_private->bindings)
            binding->stream->close();
    }
    // Called without the lock: stopping lets go of the remaining responses, and releaseStream()
    // takes that lock, so holding it here would deadlock.
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
}

std::uint16_t Server::port() const
{
    // 0 while the server is not running.
    return m_daemon && m_private->acceptor ? m_private->acceptor->port() : 0;
}

} // namespace tkv::http
