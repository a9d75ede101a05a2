#include "ui/qt/HttpGet.h"

#include <QSocketNotifier>

#include <utility>

VersionRequest::VersionRequest(QObject* parent) : QObject(parent), m_transport(OpenHttpTransport()) {
    if (m_transport->EventDescriptor() >= 0) {
        m_ends = new QSocketNotifier(m_transport->EventDescriptor(), QSocketNotifier::Read, this);
        connect(m_ends, &QSocketNotifier::activated, this, &VersionRequest::Ended);
    }
}

VersionRequest::~VersionRequest() {
    delete m_ends;  // before the transport closes the descriptor it watches
}

void VersionRequest::GetString() {
    if (Busy() || m_ends == nullptr) {
        return;
    }
    HttpLimits limits;
    limits.headBytes = std::size_t(qMax<qint64>(MaxHeaderBytes, 0));
    limits.bodyBytes = std::size_t(qMax<qint64>(MaxBodyBytes, 0));
    limits.framingBytes = std::size_t(qMax<qint64>(MaxFramingBytes, 0));
    limits.redirects = MaxRedirects;
    limits.totalMs = TimeoutMs;
    limits.headMs = HeadTimeoutMs;
    m_answer.reset();
    m_transport->Start(URL.toStdString(), HttpRequestHeaders{Agent.toStdString(), AcceptTypes.toStdString()}, limits);
}

void VersionRequest::Ended() {
    if (!m_transport->Running()) {
        return;
    }
    std::optional<std::string> body = m_transport->TakeAnswer();
    if (m_transport->Running()) {
        return;  // not ended yet
    }
    if (body) {
        m_answer = *body;
        emit DoneString(QByteArray(body->data(), qsizetype(body->size())));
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
    HeadTimeoutMs = limits.headMs;
    GetString();
    return Busy();
}

std::optional<std::string> VersionRequest::TakeAnswer() {
    if (Busy()) {
        return std::nullopt;
    }
    return std::exchange(m_answer, std::nullopt);
}
