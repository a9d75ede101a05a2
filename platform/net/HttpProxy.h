#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/HttpAddress.h"

// The proxy settings of a desktop session on Linux, as its environment holds them: each is the first of its
// variables that is set (an empty value included), or nothing when neither is.
struct ProxySettings {
    std::optional<std::string> Http;     // http_proxy, else HTTP_PROXY
    std::optional<std::string> Https;    // https_proxy, else HTTPS_PROXY
    std::optional<std::string> NoProxy;  // no_proxy, else NO_PROXY
};

// How one request reaches its server.
struct ProxyRoute {
    enum class Kind {
        Direct,    // a connection to the server itself
        Proxy,     // through the http proxy at Host and Port: a GET of the whole address, or a CONNECT for https
        Unusable,  // the settings name a proxy that cannot be spoken to (SOCKS): the request is not made
    };
    Kind Route = Kind::Direct;
    std::string Host;
    std::uint16_t Port = 0;
};

// Chooses the route of a request to `address`: an https address takes the https proxy, else the http one; an
// http address the http proxy. A proxy is an "http://host[:port]" address (port 80 unless given; a user part
// and a path are dropped: no credentials are sent). A value without a scheme, or with another scheme but SOCKS,
// is no proxy. NoProxy is a comma-separated list whose entries each send matching hosts direct: "*" every host,
// a name or address ("example.org", "10.1.2.3", "[::1]") that host alone, with ":port" on that port alone,
// ".example.org" or "*.example.org" the names below it, "10.0.0.0/8" the IPv4 addresses in that network.
ProxyRoute ChooseProxyRoute(const HttpAddress& address, const ProxySettings& settings);

// True when `noProxy`, a list as in ChooseProxyRoute, sends requests to `address` direct.
bool BypassesProxy(const HttpAddress& address, std::string_view noProxy);
