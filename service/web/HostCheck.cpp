/*
 * Decides whether a request's Host field names this server. split() takes the field apart into a
 * lower-case host, whether that is an IP address, and a port if one is given. refusedHost() then
 * checks the port first and the host after it, and returns a reason to refuse or nothing.
 * misdirected() puts such a reason into the 421 answer.
 */
#include "HostCheck.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace tkv::service::web {

namespace {

std::string lower(std::string text)
{
    // std::tolower is undefined for negative values, which a plain char above 127 can be, hence
    // the unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool isIpv4(const std::string &host)
{
    // inet_pton wants somewhere to write the address; only its result counts here, 1 for a
    // well-formed one. It takes four decimal parts, so "127.1" is treated as a name.
    unsigned char bytes[4];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1;
}

bool isIpv6(const std::string &host)
{
    unsigned char bytes[16];
    return inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

struct HostAndPort
{
    std::string host; // lower case, an IPv6 address without its brackets
    bool ip = false;
    std::optional<long> port; // none when the field has none
};

// "name", "name:port", "1.2.3.4:port", "[::1]:port"; none when malformed.
std::optional<HostAndPort> split(const std::string &field)
{
    HostAndPort h;
    std::string rest;
    if (!field.empty() && field.front() == '[') {
        const std::size_t close = field.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        // For "[::1]:9640" close is 4, so the host is the 3 characters "::1" and rest is ":9640".
        h.host = lower(field.substr(1, close - 1));
        if (!isIpv6(h.host))
            return std::nullopt;
        h.ip = true;
        rest = field.substr(close + 1);
    } else {
        // The first colon ends the host, so an IPv6 address without brackets fails: "::1" leaves
        // an empty host.
        const std::size_t colon = field.find(':');
        h.host = lower(field.substr(0, colon));
        rest = colon == std::string::npos ? std::string() : field.substr(colon);
        h.ip = isIpv4(h.host);
    }
    if (h.host.empty())
        return std::nullopt;
    if (rest.empty())
        return h;
    // A colon and one to five digits. This bounds port at 99999, which fits a long; a number above
    // 65535 passes here but can equal no policy.port.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6)
        return std::nullopt;
    long port = 0;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(rest[i])))
            return std::nullopt;
        port = port * 10 + (rest[i] - '0');
    }
    h.port = port;
    return h;
}

} // namespace

std::optional<std::string> refusedHost(const http::Request &request, const HostPolicy &policy)
{
    const std::string *field = request.header("Host");
    if (!field)
        return std::nullopt;
    // Field names in HTTP have no case, so "host" and "HOST" count as the same field.
    const auto hosts = std::count_if(request.headers.begin(), request.headers.end(),
                                     [](const auto &h) { return lower(h.first) == "host"; });
    // Two could name two servers, each read by a different part on the way.
    if (hosts > 1)
        return "Host given " + std::to_string(hosts) + " times";
    const std::optional<HostAndPort> h = split(*field);
    const std::string named = "Host '" + *field + "'";
    if (!h)
        return named + " is not a host and port";
    // A Host without a port means HTTP's default, 80. With policy.port 9640, "localhost:9640"
    // passes and plain "localhost" is refused.
    if (h->port.value_or(80) != policy.port)
        return named + " names another port than " + std::to_string(policy.port);
    if (h->ip || h->host == "localhost")
        return std::nullopt;
    for (const std::string &name : policy.names) {
        if (lower(name) == h->host)
            return std::nullopt;
    }
    return named + " is not a name of this service";
}

http::Response misdirected(const std::string &reason)
{
    return http::Response::text(421,
                                reason
                                    + ": requests are served for its IP addresses, localhost and "
                                      "the names of [http] hosts in its configuration\n");
}

} // namespace tkv::service::web
