// The request's text as plain data: what a server or a proxy receives for an address.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/net/HttpAddress.h"
#include "platform/net/HttpRequest.h"

namespace {

// Parses each address of a table and compares the whole GET text and the whole CONNECT text with
// it, so the order of the header lines counts as much as their content. The CONNECT text carries
// just Host and User-Agent, without the Accept value. A second table checks single header values.
TEST(HttpRequest, NamesTheAddressAsTheServerOrTheProxyTakesIt) {
    const HttpRequestHeaders headers{"Vantrel", "*/*"};
    const struct {
        std::string url;
        // A proxy gets the full URL in the request line, a server the path and query alone.
        bool proxied;
        std::string requestLine;
        // The scheme's own port (80 or 443) is left out here, while CONNECT names it in every row.
        std::string host;
        std::string connectLine;  // a proxy's tunnel to the same server
    } cases[] = {
        {"http://a.invalid/info/ver.php?id=14", false, "GET /info/ver.php?id=14 HTTP/1.0", "a.invalid",
         "CONNECT a.invalid:80 HTTP/1.1"},
        {"http://a.invalid:8080/v", true, "GET http://a.invalid:8080/v HTTP/1.0", "a.invalid:8080",
         "CONNECT a.invalid:8080 HTTP/1.1"},
        {"https://a.invalid/v", false, "GET /v HTTP/1.0", "a.invalid", "CONNECT a.invalid:443 HTTP/1.1"},
        {"https://[::1]:8443/v", false, "GET /v HTTP/1.0", "[::1]:8443", "CONNECT [::1]:8443 HTTP/1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<HttpAddress> address = ParseHttpAddress(c.url);
        ASSERT_TRUE(address.has_value());
        const std::string get = HttpGetText(*address, c.proxied, headers);
        EXPECT_EQ(get, c.requestLine + "\r\nAccept: */*\r\nHost: " + c.host +
                           "\r\nUser-Agent: Vantrel\r\nPragma: no-cache\r\nAccept-Encoding: identity\r\n\r\n");
        const std::string connect = HttpConnectText(*address, headers);
        // Cuts off the 8 characters of "CONNECT " and the 9 of " HTTP/1.1": of "CONNECT
        // a.invalid:80 HTTP/1.1", 29 long, the 12 of "a.invalid:80" remain.
        const std::string authority = c.connectLine.substr(8, c.connectLine.size() - 8 - 9);
        EXPECT_EQ(connect, c.connectLine + "\r\nHost: " + authority + "\r\nUser-Agent: Vantrel\r\n\r\n");
    }
}

// A tab passes, but CR, LF and 0x7f do not: "a\r\nX: 1" would add a header line of its own.
TEST(HttpRequest, AHeaderValueThatWouldEndItsLineIsRefused) {
    const struct {
        const char* value;
        bool safe;
    } cases[] = {
        {"Vantrel", true}, {"text/plain, */*;q=0.1", true}, {"a\tb", true}, {"a\r\nX: 1", false}, {"a\nb", false},
        {"a\x7f", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SafeHeaderValue(c.value), c.safe);
    }
}

}  // namespace
