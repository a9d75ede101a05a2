#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The parts of an http or https address that a request needs.
struct HttpAddress {
    bool Secure = false;
    std::string Host;  // without the brackets of an IPv6 literal
    std::uint16_t Port = 80;
    std::string Target = "/";  // path and query, starting with "/"
    bool Bracketed = false;

    // The Host header's value: the host, and the port when it is not the scheme's own.
    std::string HostHeader() const;
    // The whole address, as a request through a proxy names it.
    std::string Absolute() const;
};

// Parses "http://[user@]host[:port][/path][?query][#fragment]" (also https); the user part and the fragment are
// dropped, as nothing of them is sent. Nothing for any other scheme, a bad port, or a host or target with
// characters that would change the request (controls, spaces, backslashes).
std::optional<HttpAddress> ParseHttpAddress(std::string_view url);

// Resolves a redirect's Location against the address that gave it: an absolute address, one without a scheme
// ("//host/..."), an absolute path or a relative one. Nothing when the Location holds a control character or a
// space (it would reach the next request line as it is), or names another scheme.
std::optional<HttpAddress> Redirected(const HttpAddress& from, std::string_view location);

// True for the status codes whose Location is followed.
bool IsRedirect(int status);

// ASCII letters in either case, as HTTP compares schemes, header names and tokens, and hosts compare.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
