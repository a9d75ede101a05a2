#include "ui/qt/HttpGet.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "platform/net/HttpAddress.h"
#include "platform/net/linux/TcpSockets.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

namespace {

// Asks the system's proxy configuration for every request of this component only, leaving the
// application-wide proxy factory as it is.
class SystemProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return QNetworkProxyFactory::systemProxyForQuery(query);
    }
};

// True when the reply carries an answer of the server: a transfer that completed, or one that Qt flags as
// failed only because of the HTTP status code (4xx/5xx, whose body is still the server's text).
bool ServerAnswered(const QNetworkReply& reply) {
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        return false;
    }
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError) {
        return true;
    }
    const bool contentError =
        error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError;
    const bool serverError = error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError;
    return contentError || serverError;
}

// Bytes a TLS layer and a proxy add around the head and the body.
constexpr qint64 kHeadSlackBytes = 16 * 1024;
// How often the bytes received are counted while a head is awaited.
constexpr int kHeadWatchMs = 20;

}  // namespace

VersionRequest::VersionRequest(QObject* parent)
    : QObject(parent),
      m_manager(new QNetworkAccessManager(this)),
      m_deadline(new QTimer(this)),
      m_headDeadline(new QTimer(this)) {
    m_manager->setProxyFactory(new SystemProxyFactory);
    // Redirects are followed as the system's internet functions do, except from https down to http; each one
    // is looked at first (see GetString).
    m_manager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    // Nobody answers authentication requests: no user name or password is ever sent. A 401 or 407 answer
    // ends the transfer with the server's body.
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &VersionRequest::Abandon);
    m_headDeadline->setSingleShot(true);
    connect(m_headDeadline, &QTimer::timeout, this, &VersionRequest::Abandon);
    m_headWatch = new QTimer(this);
    m_headWatch->setInterval(kHeadWatchMs);
    connect(m_headWatch, &QTimer::timeout, this, &VersionRequest::CheckHead);
}

void VersionRequest::GetString() {
    if (Busy()) {
        return;
    }
    QUrl url(URL);
    url.setUserInfo(QString());

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, Agent);
    request.setRawHeader("Accept", AcceptTypes.toLatin1());
    // The body comes as it is: a compressed answer could unpack to any size. Asking ourselves also keeps Qt
    // from offering and decoding gzip.
    request.setRawHeader("Accept-Encoding", "identity");
    // The answer always comes from the server: the manager has no cache, and Pragma asks every cache on the way
    // to pass the request through.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Pragma", "no-cache");
    // NOTE: Qt Network speaks HTTP/1.1 only and offers the connection for reuse unless told otherwise; one
    // request per start has no use for a kept connection.
    request.setRawHeader("Connection", "close");
    // No cookies go out, not even ones a redirect sets on the way.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A server that stops sending ends the transfer early; the deadline below ends it in any case.
    request.setTransferTimeout(TimeoutMs);
    request.setMaximumRedirectsAllowed(MaxRedirects);

    m_body.clear();
    m_answer.reset();
    m_abandoned = false;
    m_sent = 0;
    m_socketsBefore = OpenTcpSockets();
    m_headSockets.clear();
    m_reply = m_manager->get(request);
    // Qt's network thread reads ahead only this far while the body waits to be taken.
    m_reply->setReadBufferSize(MaxBodyBytes + 1);
    m_deadline->start(TimeoutMs);
    // Each request on the way, the first and every redirected one, must see its answer's head in time; the
    // clock runs from the start too, in case a request is never reported as sent.
    m_headDeadline->start(HeadTimeoutMs);
    // NOTE: Qt Network sends a request again by itself (up to three times) when its connection ends before or
    // right after an answer, redirected requests included; every sending counts against the one bound of
    // requests a check may make.
    connect(m_reply, &QNetworkReply::requestSent, this, [this] {
        if (++m_sent > 1 + MaxRedirects) {
            Abandon();
            return;
        }
        WatchHead();
    });
    // A Location is taken by the same rule as the Windows program's (no control character or space, no
    // other scheme), and never from https down to http.
    connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl& next) {
        if (m_reply == nullptr) {
            return;
        }
        const std::optional<HttpAddress> from =
            ParseHttpAddress(m_reply->url().toString(QUrl::FullyEncoded).toStdString());
        const QByteArray location = m_reply->rawHeader("Location");
        if (!from || !Redirected(*from, std::string_view(location.constData(), size_t(location.size()))) ||
            (from->Secure && next.scheme() != QLatin1String("https"))) {
            Abandon();
            return;
        }
        WatchHead();
        emit m_reply->redirectAllowed();
    });
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        m_headDeadline->stop();
        if (m_reply == nullptr) {
            return;
        }
        // A declared length beyond the limit, or an encoding we did not ask for, is refused before its body.
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
        if ((length.isValid() && length.toLongLong() > MaxBodyBytes) ||
            (!encoding.isEmpty() && encoding != "identity")) {
            Abandon();
        }
    });
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        if (m_reply != nullptr && !Drain(*m_reply)) {
            Abandon();
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, &VersionRequest::Finished);
}

void VersionRequest::WatchHead() {
    m_headDeadline->start(HeadTimeoutMs);
    m_headSockets.clear();
    for (const int fd : OpenTcpSockets()) {
        if (std::find(m_socketsBefore.begin(), m_socketsBefore.end(), fd) != m_socketsBefore.end()) {
            continue;
        }
        if (const auto bytes = BytesReceived(fd)) {
            m_headSockets.emplace_back(fd, *bytes);
        }
    }
    m_headWatch->start();
}

std::vector<int> VersionRequest::RequestSockets() const {
    std::vector<int> sockets;
    for (const int fd : OpenTcpSockets()) {
        if (std::find(m_socketsBefore.begin(), m_socketsBefore.end(), fd) == m_socketsBefore.end()) {
            sockets.push_back(fd);
        }
    }
    return sockets;
}

void VersionRequest::CheckHead() {
    const quint64 limit = quint64(MaxHeaderBytes + MaxBodyBytes + MaxFramingBytes + kHeadSlackBytes);
    for (const auto& [fd, atStart] : m_headSockets) {
        const auto bytes = BytesReceived(fd);
        if (bytes && *bytes > atStart && *bytes - atStart > limit) {
            Abandon();
            return;
        }
    }
}

bool VersionRequest::Drain(QNetworkReply& reply) {
    if (!reply.isOpen()) {
        return true;
    }
    while (reply.bytesAvailable() > 0) {
        m_body += reply.read(MaxBodyBytes + 1 - m_body.size());
        if (m_body.size() > MaxBodyBytes) {
            return false;
        }
    }
    return true;
}

void VersionRequest::Abandon() {
    if (m_reply == nullptr) {
        return;
    }
    m_abandoned = true;
    m_body.clear();
    // NOTE: an aborted reply leaves its connection to Qt's network thread, which reads on until the server
    // stops; shutting the sockets down ends the reading at once.
    for (const int fd : RequestSockets()) {
        ShutDownTcpSocket(fd);
    }
    // Emits finished at once; Finished then reports the failure.
    m_reply->abort();
}

void VersionRequest::Finished() {
    if (m_reply == nullptr) {
        return;
    }
    QNetworkReply* reply = std::exchange(m_reply, nullptr);
    m_deadline->stop();
    m_headDeadline->stop();
    m_headWatch->stop();
    reply->deleteLater();
    const bool whole = !m_abandoned && Drain(*reply);
    const QByteArray body = std::exchange(m_body, QByteArray());
    if (whole && ServerAnswered(*reply) && !body.isEmpty()) {
        m_answer = body.toStdString();
        emit DoneString(body);
    } else {
        emit Error();
    }
}

bool VersionRequest::Start(const std::string& url, const HttpRequestHeaders& headers, const HttpLimits& limits) {
    if (Busy()) {
        return false;
    }
    URL = QString::fromStdString(url);
    Agent = QString::fromStdString(headers.Agent);
    AcceptTypes = QString::fromStdString(headers.Accept);
    MaxHeaderBytes = qint64(limits.headBytes);
    MaxBodyBytes = qint64(limits.bodyBytes);
    MaxFramingBytes = qint64(limits.framingBytes);
    MaxRedirects = limits.redirects;
    TimeoutMs = limits.totalMs;
    GetString();
    return Busy();
}

std::optional<std::string> VersionRequest::TakeAnswer() {
    if (Busy()) {
        return std::nullopt;
    }
    return std::exchange(m_answer, std::nullopt);
}
