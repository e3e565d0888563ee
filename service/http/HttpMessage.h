#pragma once

// A request as the server hands it to its handler, and the response the handler gives back.
// Standard library only.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tkv::http {

class Stream;

struct Request
{
    std::string method; // "GET" or "HEAD": the server answers every other method itself
    // The target's path, percent-decoded, without the query: "/api/history".
    std::string path;
    // The query's parameters in their order, percent-decoded; a name without '=' has "".
    std::vector<std::pair<std::string, std::string>> query;
    // The header fields in their order, names as the client wrote them.
    std::vector<std::pair<std::string, std::string>> headers;

    bool isHead() const { return method == "HEAD"; }
    // The first value of the query parameter name, or null.
    const std::string *queryValue(std::string_view name) const;
    // The first value of the header field name (compared without case), or null.
    const std::string *header(std::string_view name) const;
};

struct Response
{
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    // Further header fields; the server adds Content-Length (or chunked) and Date itself.
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the body comes from the stream as the handler's side feeds it, and body is
    // not sent. A HEAD request gets the header fields alone, and the stream is closed.
    std::shared_ptr<Stream> stream;

    static Response text(int status, std::string body);
};

} // namespace tkv::http
