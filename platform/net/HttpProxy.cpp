/*
 * Decides from an address and the proxy settings whether a request goes direct, through a proxy or
 * not at all. ChooseProxyRoute picks the setting for the scheme and asks BypassesProxy before it
 * judges the value, so a listed host goes direct even where the proxy is unusable. BypassesProxy
 * cuts the list at its commas and has EntryMatches compare each entry. All of it works on text
 * without a name lookup, so a network entry matches only a host written as an IPv4 address.
 */
#include "platform/net/HttpProxy.h"

#include <algorithm>
#include <charconv>

namespace {

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Reads a dotted IPv4 address of four decimal parts.
std::optional<std::uint32_t> Ipv4(std::string_view text) {
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') {
                return std::nullopt;
            }
            text.remove_prefix(1);
        }
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // At most three digits and 255: "0001" and "256" both fail.
        if (error != std::errc() || end == text.data() || end - text.data() > 3 || value > 255) {
            return std::nullopt;
        }
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        address = (address << 8) | value;
    }
    if (!text.empty()) {
        return std::nullopt;
    }
    return address;
}

// True when the IPv4 network "a.b.c.d/n" holds `host`, an IPv4 address.
bool InNetwork(std::string_view network, std::string_view host) {
    // Needs an entry with a slash, which EntryMatches has made sure of.
    const std::size_t slash = network.find('/');
    const std::optional<std::uint32_t> base = Ipv4(network.substr(0, slash));
    const std::optional<std::uint32_t> address = Ipv4(host);
    const std::string_view bits = network.substr(slash + 1);
    unsigned prefix = 0;
    const auto [end, error] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    if (!base || !address || bits.empty() || error != std::errc() || end != bits.data() + bits.size() || prefix > 32) {
        return false;
    }
    // Shifting 32 bits by 32 is undefined, so a prefix of 0 is taken apart. A prefix of 8 shifts
    // by 24 and gives 0xFF000000.
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
    return (*base & mask) == (*address & mask);
}

// True when one entry of a NoProxy list matches `address`.
bool EntryMatches(std::string_view entry, const HttpAddress& address) {
    if (entry == "*") {
        return true;
    }
    if (entry.find('/') != std::string_view::npos) {
        return InNetwork(entry, address.Host);
    }
    if (entry.starts_with("*.")) {
        // Keeps the dot, so ".example.org" matches neither "myexample.org" nor "example.org"
        // itself.
        entry.remove_prefix(1);
    }
    if (entry.starts_with('.')) {
        return entry.size() > 1 && EndsWithNoCase(address.Host, entry);
    }
    // A host with an optional port: "name", "name:port", "[v6]", "[v6]:port"; an IPv6 literal without brackets
    // has no port.
    std::string_view host = entry;
    std::string_view port;
    if (entry.starts_with('[')) {
        const std::size_t close = entry.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        // The brackets come off because address.Host is held without them: "[::1]:8080" gives
        // "::1" and "8080".
        host = entry.substr(1, close - 1);
        const std::string_view rest = entry.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            return false;
        }
        port = rest.empty() ? rest : rest.substr(1);
    } else if (const std::size_t colon = entry.find(':');
               colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
        // Reached with exactly one colon; "::1" has more and stays whole as the host.
        host = entry.substr(0, colon);
        port = entry.substr(colon + 1);
    }
    if (!EqualsNoCase(host, address.Host)) {
        return false;
    }
    if (port.empty()) {
        return true;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Compared as a full unsigned, not cut to 16 bits, so "65616" does not pass for port 80.
    return error == std::errc() && end == port.data() + port.size() && value == address.Port;
}

}  // namespace

bool BypassesProxy(const HttpAddress& address, std::string_view noProxy) {
    while (!noProxy.empty()) {
        const std::size_t comma = noProxy.find(',');
        const std::string_view entry = Trim(noProxy.substr(0, comma));
        // Moves on before the entry is tested, so the loop ends even when entries are empty, as in
        // "a,,b".
        noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
        if (!entry.empty() && EntryMatches(entry, address)) {
            return true;
        }
    }
    return false;
}

ProxyRoute ChooseProxyRoute(const HttpAddress& address, const ProxySettings& settings) {
    // An Https setting that is set but empty is still the chosen one: it means direct, with no
    // falling back to Http.
    const std::optional<std::string>& chosen = address.Secure && settings.Https ? settings.Https : settings.Http;
    const std::string_view value = chosen ? Trim(*chosen) : std::string_view();
    ProxyRoute route;
    if (value.empty() || (settings.NoProxy && BypassesProxy(address, *settings.NoProxy))) {
        return route;
    }
    // Ends the request instead of quietly going round the proxy the user set.
    if (StartsWithNoCase(value, "socks")) {
        route.Route = ProxyRoute::Kind::Unusable;
        return route;
    }
    if (!StartsWithNoCase(value, "http://")) {
        return route;
    }
    const std::optional<HttpAddress> proxy = ParseHttpAddress(value);
    // An http proxy was named but cannot be read, so this too ends the request rather than going
    // direct.
    if (!proxy) {
        route.Route = ProxyRoute::Kind::Unusable;
        return route;
    }
    route.Route = ProxyRoute::Kind::Proxy;
    route.Host = proxy->Host;
    route.Port = proxy->Port;
    return route;
}
