#pragma once

// The Host header field against DNS rebinding: a page of another site whose name an attacker
// points at this machine would reach the server with that site's name as its Host. So a
// request is served only when its Host names the server: an IP address (of any form, since a
// rebound name never arrives as one), localhost, or a name of the configuration, each with the
// port the server listens on (or none, for port 80). A request without Host (HTTP/1.0 from a
// script, never a browser) is served; one with Host twice is not.

#include "HttpMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tkv::service::web {

struct HostPolicy
{
    std::uint16_t port = 0; // the port listened on
    std::vector<std::string> names; // further names of the server, compared without case
};

// Why request's Host does not name the server ("Host 'evil.example:9640' is not a name of this
// service"), or none when it does.
std::optional<std::string> refusedHost(const http::Request &request, const HostPolicy &policy);

// The answer to a refused Host: 421 Misdirected Request with the reason and what to configure.
http::Response misdirected(const std::string &reason);

} // namespace tkv::service::web
