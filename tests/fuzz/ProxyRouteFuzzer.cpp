// The proxy rules on any settings and any address: choosing a route never crashes; a proxy it names is a host
// that can stand in a connection's name lookup (no control character, space or slash) on a real port; a no_proxy
// list that sends a host direct does so whatever the proxy; and "*" sends every host direct.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/HttpAddress.h"
#include "platform/net/HttpProxy.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

bool SafeHost(std::string_view host) {
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || c == '/' || c == '\\') {
            return false;
        }
    }
    return !host.empty();
}

}  // namespace

// The input is "url\0http\0https\0no_proxy"; a part that is missing is a variable that is not set.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 4) {
            parts.emplace_back();
        } else {
            parts.back().push_back(static_cast<char>(data[i]));
        }
    }
    const std::optional<HttpAddress> address = ParseHttpAddress(parts[0]);
    if (!address) {
        return 0;
    }
    ProxySettings settings;
    if (parts.size() > 1) {
        settings.Http = parts[1];
    }
    if (parts.size() > 2) {
        settings.Https = parts[2];
    }
    if (parts.size() > 3) {
        settings.NoProxy = parts[3];
    }
    const ProxyRoute route = ChooseProxyRoute(*address, settings);
    if (route.Route == ProxyRoute::Kind::Proxy) {
        FUZZ_CHECK(SafeHost(route.Host));
        FUZZ_CHECK(route.Port != 0);
    }
    if (settings.NoProxy) {
        const bool bypassed = BypassesProxy(*address, *settings.NoProxy);
        if (bypassed) {
            FUZZ_CHECK(route.Route == ProxyRoute::Kind::Direct);
        }
        FUZZ_CHECK(BypassesProxy(*address, *settings.NoProxy + ",*"));
        FUZZ_CHECK(BypassesProxy(*address, "," + *settings.NoProxy) == bypassed);
    }
    return 0;
}
