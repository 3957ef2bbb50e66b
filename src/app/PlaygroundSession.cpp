#include "app/PlaygroundSession.h"

#include "core/json/Json.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <string_view>

namespace velmo::app {

namespace {

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Whether the reply failed below HTTP (no answer, or a connection or transfer that broke off),
// rather than carrying an HTTP error status whose answer body is there to be read. Qt reports an
// error status as one of its content, protocol or server errors; its network-layer errors
// (below 100: refused, closed, timed out...) mean the answer itself is incomplete.
bool isTransportError(const QNetworkReply& reply, bool answered, int status) {
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError) return false;
    const bool networkLayer = static_cast<int>(error) < 100;
    return !answered || status < 400 || networkLayer;
}

}  // namespace

PlaygroundSession::PlaygroundSession(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)) {
    // Loopback only: never through a proxy, never redirected elsewhere with the token.
    m_network->setProxy(QNetworkProxy::NoProxy);
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(kIdleTimeout);
    connect(&m_idleTimer, &QTimer::timeout, this, &PlaygroundSession::onIdleTimeout);
}

PlaygroundSession::~PlaygroundSession() {
    m_idleTimer.stop();
    if (m_reply) letFinishUnseen();
}

void PlaygroundSession::letFinishUnseen() {
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    // The reply belongs to the network manager, which aborts it when it is destroyed with this
    // object: the manager goes to the application until the reply ends. What still arrives is read
    // and dropped, and the same idle limit ends a request that falls silent.
    QNetworkAccessManager* network = m_network;
    network->setParent(QCoreApplication::instance());
    if (reply->isFinished()) {
        network->deleteLater();
        return;
    }
    auto* idle = new QTimer(network);
    idle->setSingleShot(true);
    idle->setInterval(m_idleTimer.interval());
    connect(idle, &QTimer::timeout, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::readyRead, network, [reply, idle] {
        reply->readAll();
        idle->start();
    });
    connect(reply, &QNetworkReply::finished, network, &QObject::deleteLater);
    idle->start();
}

void PlaygroundSession::setIdleTimeout(std::chrono::milliseconds timeout) {
    m_idleTimer.setInterval(timeout);
}

void PlaygroundSession::send(const PlaygroundRequest& request, std::int64_t port,
                             const std::string& bearerToken) {
    if (m_running) return;
    const auto body = request.body();
    m_reader = PlaygroundAnswerReader();
    m_body.clear();
    m_mode = Mode::undecided;
    m_streaming = request.streaming;
    m_running = true;
    ++m_run;
    m_requestJSON = playgroundDisplayJSON(body);

    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(static_cast<int>(port));
    url.setPath(QStringLiteral("/v1/chat/completions"));
    QNetworkRequest http(url);
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!bearerToken.empty())
        http.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(bearerToken));
    const std::string bytes = core::json::writeOr(body, core::json::Style::compact, "{}");
    m_reply = m_network->post(http, QByteArray::fromStdString(bytes));
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { m_idleTimer.start(); });
    connect(m_reply, &QNetworkReply::readyRead, this, &PlaygroundSession::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &PlaygroundSession::onFinished);
    m_idleTimer.start();
    emit changed();
}

void PlaygroundSession::cancel() {
    if (!m_running) return;
    abandonReply();
    end();
}

void PlaygroundSession::decideMode(const QNetworkReply& reply) {
    if (m_mode != Mode::undecided) return;
    // An event stream is read line by line; anything else (a refusal or an error answer, which
    // arrive as one JSON object also for a streamed request) is read whole.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString type = reply.header(QNetworkRequest::ContentTypeHeader).toString();
    const bool events =
        status < 400 && type.startsWith(QStringLiteral("text/event-stream"), Qt::CaseInsensitive);
    m_mode = m_streaming && events ? Mode::events : Mode::whole;
}

void PlaygroundSession::onReadyRead() {
    if (!m_reply) return;
    m_idleTimer.start();
    decideMode(*m_reply);
    const QByteArray bytes = m_reply->readAll();
    if (m_mode == Mode::whole) {
        m_body.append(view(bytes));
        return;
    }
    m_reader.feed(view(bytes));
    emit changed();
}

void PlaygroundSession::onFinished() {
    QNetworkReply* reply = m_reply;
    if (!reply) return;
    m_idleTimer.stop();
    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool answered = statusAttribute.isValid();
    const int status = statusAttribute.toInt();
    const bool failed = isTransportError(*reply, answered, status);
    decideMode(*reply);
    const QByteArray rest = reply->readAll();
    auto& transcript = m_reader.transcript();
    if (m_mode == Mode::events) {
        m_reader.feed(view(rest));
        m_reader.finish();
    } else {
        m_body.append(view(rest));
        if (!failed) {
            m_reader.readWhole(m_body);
            if (status >= 400 && !transcript.errorText)
                transcript.errorText = "The router answered with HTTP status " + std::to_string(status) + ".";
        }
    }
    if (failed) transcript.errorText = reply->errorString().toStdString();
    m_body.clear();
    end();
}

void PlaygroundSession::onIdleTimeout() {
    if (!m_reply) return;
    abandonReply();
    m_reader.transcript().errorText = kTimedOutMessage;
    end();
}

void PlaygroundSession::abandonReply() {
    m_idleTimer.stop();
    if (!m_reply) return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void PlaygroundSession::end() {
    m_running = false;
    emit changed();
}

}  // namespace velmo::app
