#include "ui/qt/HttpGet.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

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

}  // namespace

THTTPGet::THTTPGet(QObject* parent) : QObject(parent), m_manager(new QNetworkAccessManager(this)) {
    m_manager->setProxyFactory(new SystemProxyFactory);
    // Redirects are followed as the system's internet functions do, except from https down to http.
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Nobody answers authentication requests: no user name or password is ever sent. A 401 or 407 answer
    // ends the transfer with the server's body.
}

void THTTPGet::GetString() {
    if (Busy()) {
        return;
    }
    QUrl url(URL);
    url.setUserInfo(QString());

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, Agent);
    request.setRawHeader("Accept", AcceptTypes.toLatin1());
    // The answer always comes from the server, never from a cache on the way.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    // No cookies go out, not even ones a redirect sets on the way.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A server that stops sending for this long ends the transfer without a result.
    request.setTransferTimeout(TimeoutMs);

    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->deleteLater();
        const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
        if (ServerAnswered(*reply) && !body.isEmpty()) {
            emit DoneString(body);
        } else {
            emit Error();
        }
    });
}
