/*
 * Turns address text into the pieces a request is built from, and back into header and proxy text.
 * ParseHttpAddress cuts the text from the outside in: scheme, fragment, target, user part, then
 * host and port. Redirected hands a Location that names a host back to that parser and otherwise
 * swaps only the target of a copy. The functions share no state, and the results own their
 * strings.
 */
#include "platform/net/HttpAddress.h"

#include <algorithm>
#include <charconv>

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `text` holds a byte that would change a request line or a header: a control character, a space,
// DEL.
bool Unsafe(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

}  // namespace

std::string HttpAddress::HostHeader() const {
    std::string host = Bracketed ? "[" + Host + "]" : Host;
    if (Port != (Secure ? 443 : 80)) {
        host += ":" + std::to_string(Port);
    }
    return host;
}

std::string HttpAddress::Absolute() const {
    return std::string(Secure ? "https://" : "http://") + HostHeader() + Target;
}

std::optional<HttpAddress> ParseHttpAddress(std::string_view url) {
    HttpAddress address;
    if (StartsWithNoCase(url, "http://")) {
        url.remove_prefix(7);
    } else if (StartsWithNoCase(url, "https://")) {
        url.remove_prefix(8);
        address.Secure = true;
        // Set before the port is parsed, so an explicit port still overrides it.
        address.Port = 443;
    } else {
        return std::nullopt;
    }
    // Goes before the check below, so a space in the fragment does not reject the address.
    url = url.substr(0, url.find('#'));
    if (Unsafe(url)) {
        return std::nullopt;
    }
    const std::size_t pathStart = url.find_first_of("/?");
    std::string_view authority = url.substr(0, pathStart);
    address.Target = pathStart == std::string_view::npos ? "/" : std::string(url.substr(pathStart));
    if (address.Target.front() == '?') {
        address.Target.insert(0, 1, '/');
    }
    // The target is already cut off, so an "@" in a path or query is not taken for the end of the
    // user part.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    // Brackets are handled first because the literal has colons of its own: "[::1]:8080" gives
    // host "::1" and port "8080".
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        address.Host = authority.substr(1, close - 1);
        address.Bracketed = true;
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            return std::nullopt;
        }
        port = rest.empty() ? rest : rest.substr(1);
    } else {
        const std::size_t colon = authority.rfind(':');
        address.Host = authority.substr(0, colon);
        port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    }
    // An empty port, as in "host:", keeps the scheme's default.
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The end check refuses trailing text such as "80x", and the range check must precede the
        // narrowing to 16 bits.
        if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
            return std::nullopt;
        }
        address.Port = static_cast<std::uint16_t>(value);
    }
    if (address.Host.empty() || address.Host.find_first_of("/\\") != std::string::npos) {
        return std::nullopt;
    }
    return address;
}

std::optional<HttpAddress> Redirected(const HttpAddress& from, std::string_view location) {
    if (location.empty() || Unsafe(location)) {
        return std::nullopt;
    }
    if (StartsWithNoCase(location, "http://") || StartsWithNoCase(location, "https://")) {
        return ParseHttpAddress(location);
    }
    if (location.starts_with("//")) {
        return ParseHttpAddress(std::string(from.Secure ? "https:" : "http:") + std::string(location));
    }
    // A colon marks a scheme only before any "/", "?" or "#": "mailto:x" is refused, "a/b:c" is a
    // relative path.
    if (const std::size_t colon = location.find(':');
        colon != std::string_view::npos && location.find_first_of("/?#") > colon) {
        return std::nullopt;  // another scheme
    }
    HttpAddress next = from;
    if (location.starts_with('/')) {
        next.Target = location;
    } else {
        // The query goes first, since it may hold slashes: "/a/b?x=1/2" with Location "c" gives
        // "/a/c".
        const std::string_view path = std::string_view(from.Target).substr(0, from.Target.find('?'));
        next.Target = std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
    }
    next.Target = next.Target.substr(0, next.Target.find('#'));
    if (next.Target.empty() || next.Target.front() != '/') {
        next.Target.insert(0, 1, '/');
    }
    return next;
}

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The sizes must match first, as std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}
