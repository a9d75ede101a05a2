// The proxy rules as plain data: which proxy a request takes from the session's settings, and which hosts a
// no_proxy list sends direct.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/net/HttpAddress.h"
#include "platform/net/HttpProxy.h"

namespace {

using Kind = ProxyRoute::Kind;

HttpAddress Address(const std::string& url) {
    const std::optional<HttpAddress> address = ParseHttpAddress(url);
    EXPECT_TRUE(address.has_value()) << url;
    return address.value_or(HttpAddress{});
}

TEST(ProxyRoute, TakesTheProxyOfTheScheme) {
    const struct {
        const char* what;
        std::string url;
        ProxySettings settings;
        Kind route;
        std::string host;
        std::uint16_t port;
    } cases[] = {
        {"no settings", "http://a.invalid/", {}, Kind::Direct, "", 0},
        {"the http proxy", "http://a.invalid/", {"http://p.invalid:3128", {}, {}}, Kind::Proxy, "p.invalid", 3128},
        {"port 80 unless given", "http://a.invalid/", {"http://p.invalid", {}, {}}, Kind::Proxy, "p.invalid", 80},
        {"a user part and a path dropped",
         "http://a.invalid/",
         {"http://u:secret@p.invalid:8/x", {}, {}},
         Kind::Proxy,
         "p.invalid",
         8},
        {"spaces around the value", "http://a.invalid/", {" http://p.invalid:8 ", {}, {}}, Kind::Proxy, "p.invalid", 8},
        {"an IPv6 proxy", "http://a.invalid/", {"http://[::1]:8", {}, {}}, Kind::Proxy, "::1", 8},
        {"the scheme in capitals", "http://a.invalid/", {"HTTP://p.invalid:8", {}, {}}, Kind::Proxy, "p.invalid", 8},
        {"an empty value is none", "http://a.invalid/", {"", {}, {}}, Kind::Direct, "", 0},
        {"https takes the https proxy",
         "https://a.invalid/",
         {"http://p.invalid:1", "http://s.invalid:2", {}},
         Kind::Proxy,
         "s.invalid",
         2},
        {"https falls back to the http proxy",
         "https://a.invalid/",
         {"http://p.invalid:1", {}, {}},
         Kind::Proxy,
         "p.invalid",
         1},
        {"an empty https proxy is none", "https://a.invalid/", {"http://p.invalid:1", "", {}}, Kind::Direct, "", 0},
        {"http never takes the https proxy", "http://a.invalid/", {{}, "http://s.invalid:2", {}}, Kind::Direct, "", 0},
        {"no scheme is no proxy", "http://a.invalid/", {"p.invalid:8", {}, {}}, Kind::Direct, "", 0},
        {"an https proxy is no proxy", "http://a.invalid/", {"https://p.invalid:8", {}, {}}, Kind::Direct, "", 0},
        {"a SOCKS proxy cannot be spoken to",
         "http://a.invalid/",
         {"socks5://p.invalid:1080", {}, {}},
         Kind::Unusable,
         "",
         0},
        {"a proxy address that does not parse",
         "http://a.invalid/",
         {"http://p.invalid:99999", {}, {}},
         Kind::Unusable,
         "",
         0},
        {"a control character in the proxy",
         "http://a.invalid/",
         {"http://p.inv\nalid:8", {}, {}},
         Kind::Unusable,
         "",
         0},
        {"no_proxy sends the host direct",
         "http://a.invalid/",
         {"http://p.invalid:8", {}, "a.invalid"},
         Kind::Direct,
         "",
         0},
        {"no_proxy holds for a SOCKS proxy too",
         "http://a.invalid/",
         {"socks5://p.invalid:8", {}, "a.invalid"},
         Kind::Direct,
         "",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProxyRoute route = ChooseProxyRoute(Address(c.url), c.settings);
        EXPECT_EQ(route.Route, c.route);
        if (c.route == Kind::Proxy) {
            EXPECT_EQ(route.Host, c.host);
            EXPECT_EQ(route.Port, c.port);
        }
    }
}

TEST(ProxyRoute, NoProxyEntriesSendMatchingHostsDirect) {
    const struct {
        const char* noProxy;
        std::string url;
        bool direct;
    } cases[] = {
        {"updates.example.org", "http://updates.example.org/", true},
        {"UPDATES.example.org", "http://updates.example.org/", true},
        {"example.org", "http://updates.example.org/", false},
        {".example.org", "http://updates.example.org/", true},
        {"*.example.org", "http://updates.example.org/", true},
        {".example.org", "http://example.org/", false},
        {".org", "http://notexample.org/", true},
        {".example.org", "http://updates.notexample.org/", false},
        {"a.invalid, b.invalid ,updates.example.org", "http://updates.example.org/", true},
        {"a.invalid;updates.example.org", "http://updates.example.org/", false},
        {"a.invalid updates.example.org", "http://updates.example.org/", false},
        {",, ,", "http://updates.example.org/", false},
        {"*", "http://updates.example.org/", true},
        {"updates.example.org:8080", "http://updates.example.org:8080/", true},
        {"updates.example.org:8080", "http://updates.example.org/", false},
        {"updates.example.org:80", "http://updates.example.org/", true},
        {"updates.example.org:x", "http://updates.example.org/", false},
        {"10.1.2.3", "http://10.1.2.3/", true},
        {"10.0.0.0/8", "http://10.1.2.3/", true},
        {"10.0.0.0/8", "http://11.1.2.3/", false},
        {"10.1.2.3/32", "http://10.1.2.3/", true},
        {"0.0.0.0/0", "http://192.168.1.1/", true},
        {"10.0.0.0/8", "http://10.example.org/", false},
        {"10.0.0.0/33", "http://10.1.2.3/", false},
        {"10.0.0/8", "http://10.1.2.3/", false},
        {"10.0.0.256/8", "http://10.1.2.3/", false},
        {"::1", "http://[::1]/", true},
        {"[::1]", "http://[::1]/", true},
        {"[::1]:8080", "http://[::1]:8080/", true},
        {"[::1]:8080", "http://[::1]/", false},
        {"[::1", "http://[::1]/", false},
        {".", "http://updates.example.org/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.noProxy) + " for " + c.url);
        EXPECT_EQ(BypassesProxy(Address(c.url), c.noProxy), c.direct);
    }
}

}  // namespace
