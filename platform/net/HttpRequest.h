#pragma once

#include <string>
#include <string_view>

#include "platform/net/HttpAddress.h"
#include "platform/net/HttpTransport.h"

// True when `value` can stand in a header line as it is: no control character (CR and LF above all), no DEL.
bool SafeHeaderValue(std::string_view value);

// The version request's GET of `address` as HTTP/1.0: the target alone, or with `proxied` the whole address as
// a proxy takes it. It asks every cache on the way to pass it through and takes the body as it is sent (no
// content coding); no cookies, credentials or referrer.
std::string HttpGetText(const HttpAddress& address, bool proxied, const HttpRequestHeaders& headers);

// The request that asks a proxy for a tunnel to `address`'s host and port, for https through the proxy.
std::string HttpConnectText(const HttpAddress& address, const HttpRequestHeaders& headers);
