/*
 * Writes the texts of a GET and of a proxy's CONNECT; the header values go in unchecked, so the
 * caller must pass them through SafeHeaderValue first, as Fetch does.
 */
#include "platform/net/HttpRequest.h"

#include <algorithm>

bool SafeHeaderValue(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20
        // without this cast, refusing UTF-8 text.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

std::string HttpGetText(const HttpAddress& address, bool proxied, const HttpRequestHeaders& headers) {
    return "GET " + (proxied ? address.Absolute() : address.Target) +
           " HTTP/1.0\r\n"
           "Accept: " +
           headers.Accept +
           "\r\n"
           "Host: " +
           address.HostHeader() +
           "\r\n"
           "User-Agent: " +
           headers.Agent +
           "\r\n"
           "Pragma: no-cache\r\n"
           "Accept-Encoding: identity\r\n"
           "\r\n";
}

std::string HttpConnectText(const HttpAddress& address, const HttpRequestHeaders& headers) {
    const std::string authority =
        (address.Bracketed ? "[" + address.Host + "]" : address.Host) + ":" + std::to_string(address.Port);
    return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\nUser-Agent: " + headers.Agent + "\r\n\r\n";
}
