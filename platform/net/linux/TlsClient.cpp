#include "platform/net/linux/TlsClient.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>

namespace {

// The functions of libssl and libcrypto a session uses, looked up by name: the program does not link them, so
// that a start without an https check never loads them. The headers give their types.
struct OpenSsl {
    decltype(&TLS_client_method) ClientMethod = nullptr;
    decltype(&SSL_CTX_new) CtxNew = nullptr;
    decltype(&SSL_CTX_free) CtxFree = nullptr;
    decltype(&SSL_CTX_ctrl) CtxCtrl = nullptr;
    decltype(&SSL_CTX_set_default_verify_paths) CtxDefaultVerifyPaths = nullptr;
    decltype(&SSL_CTX_set_verify) CtxSetVerify = nullptr;
    decltype(&SSL_new) New = nullptr;
    decltype(&SSL_free) Free = nullptr;
    decltype(&SSL_set_fd) SetFd = nullptr;
    decltype(&SSL_ctrl) Ctrl = nullptr;
    decltype(&SSL_set1_host) SetHost = nullptr;
    decltype(&SSL_get0_param) Param = nullptr;
    decltype(&SSL_connect) Connect = nullptr;
    decltype(&SSL_read) Read = nullptr;
    decltype(&SSL_write) Write = nullptr;
    decltype(&SSL_get_error) GetError = nullptr;
    decltype(&SSL_get_verify_result) VerifyResult = nullptr;
    decltype(&X509_VERIFY_PARAM_set1_ip_asc) SetIp = nullptr;
    decltype(&ERR_clear_error) ClearError = nullptr;
};

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// Loads the system's OpenSSL 3 once, by its fixed sonames (never a path from outside); nothing when it is
// missing or lacks a function.
const OpenSsl* LoadOpenSsl() {
    static std::once_flag once;
    static OpenSsl functions;
    static bool loaded = false;
    std::call_once(once, [] {
        // libssl brings libcrypto in as its own dependency; both stay loaded for the life of the process.
        void* ssl = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
        void* crypto = ssl != nullptr ? ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL) : nullptr;
        OpenSsl& f = functions;
        loaded =
            crypto != nullptr && Find(ssl, "TLS_client_method", f.ClientMethod) && Find(ssl, "SSL_CTX_new", f.CtxNew) &&
            Find(ssl, "SSL_CTX_free", f.CtxFree) && Find(ssl, "SSL_CTX_ctrl", f.CtxCtrl) &&
            Find(ssl, "SSL_CTX_set_default_verify_paths", f.CtxDefaultVerifyPaths) &&
            Find(ssl, "SSL_CTX_set_verify", f.CtxSetVerify) && Find(ssl, "SSL_new", f.New) &&
            Find(ssl, "SSL_free", f.Free) && Find(ssl, "SSL_set_fd", f.SetFd) && Find(ssl, "SSL_ctrl", f.Ctrl) &&
            Find(ssl, "SSL_set1_host", f.SetHost) && Find(ssl, "SSL_get0_param", f.Param) &&
            Find(ssl, "SSL_connect", f.Connect) && Find(ssl, "SSL_read", f.Read) && Find(ssl, "SSL_write", f.Write) &&
            Find(ssl, "SSL_get_error", f.GetError) && Find(ssl, "SSL_get_verify_result", f.VerifyResult) &&
            Find(crypto, "X509_VERIFY_PARAM_set1_ip_asc", f.SetIp) && Find(crypto, "ERR_clear_error", f.ClearError);
        if (!loaded) {
            std::fprintf(stderr, "vantrel: no TLS library (libssl.so.3) could be loaded: https requests fail\n");
        }
    });
    return loaded ? &functions : nullptr;
}

bool IsIpAddress(const std::string& host) {
    in6_addr v6{};
    in_addr v4{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

class OpenSslClient final : public TlsClient {
public:
    OpenSslClient(const OpenSsl& f, SSL_CTX* context, SSL* session) : m_f(f), m_context(context), m_session(session) {}
    ~OpenSslClient() override {
        m_f.Free(m_session);
        m_f.CtxFree(m_context);
    }
    OpenSslClient(const OpenSslClient&) = delete;
    OpenSslClient& operator=(const OpenSslClient&) = delete;

    Io Handshake() override {
        m_f.ClearError();
        const int result = m_f.Connect(m_session);
        if (result == 1) {
            // The handshake verified the peer already; its result is asked once more, as nothing may pass
            // without it.
            return m_f.VerifyResult(m_session) == X509_V_OK ? Io::Done : Io::Failed;
        }
        return Outcome(result);
    }

    Io Write(const char* bytes, std::size_t size, std::size_t& done) override {
        done = 0;
        m_f.ClearError();
        const int result = m_f.Write(m_session, bytes, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        if (result > 0) {
            done = static_cast<std::size_t>(result);
            return Io::Done;
        }
        return Outcome(result);
    }

    Io Read(char* bytes, std::size_t size, std::size_t& done) override {
        done = 0;
        m_f.ClearError();
        const int result = m_f.Read(m_session, bytes, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        if (result > 0) {
            done = static_cast<std::size_t>(result);
            return Io::Done;
        }
        return Outcome(result);
    }

private:
    Io Outcome(int result) {
        switch (m_f.GetError(m_session, result)) {
            case SSL_ERROR_WANT_READ:
                return Io::WantRead;
            case SSL_ERROR_WANT_WRITE:
                return Io::WantWrite;
            case SSL_ERROR_ZERO_RETURN:
                return Io::Closed;
            default:
                // A transport's end without close_notify is no orderly end: it could cut a body short.
                return Io::Failed;
        }
    }

    const OpenSsl& m_f;
    SSL_CTX* m_context;
    SSL* m_session;
};

}  // namespace

std::unique_ptr<TlsClient> TlsClient::Open(int fd, const std::string& host) {
    const OpenSsl* f = LoadOpenSsl();
    if (f == nullptr) {
        return nullptr;
    }
    // A context per session: the trust store is read as the system holds it at this request.
    SSL_CTX* context = f->CtxNew(f->ClientMethod());
    if (context == nullptr) {
        return nullptr;
    }
    // A certificate that does not verify ends the handshake; the session takes this from the context.
    f->CtxSetVerify(context, SSL_VERIFY_PEER, nullptr);
    SSL* session = nullptr;
    const bool ready = f->CtxDefaultVerifyPaths(context) == 1 &&
                       f->CtxCtrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) == 1 &&
                       (session = f->New(context)) != nullptr;
    if (!ready) {
        f->CtxFree(context);
        return nullptr;
    }
    auto client = std::make_unique<OpenSslClient>(*f, context, session);
    f->Ctrl(session, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE, nullptr);
    bool named = false;
    if (IsIpAddress(host)) {
        named = f->SetIp(f->Param(session), host.c_str()) == 1;
    } else {
        // The name goes out as SNI and must be the certificate's.
        named = f->Ctrl(session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                        const_cast<char*>(host.c_str())) == 1 &&
                f->SetHost(session, host.c_str()) == 1;
    }
    if (!named || f->SetFd(session, fd) != 1) {
        return nullptr;
    }
    return client;
}
