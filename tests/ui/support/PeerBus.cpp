/*
 * Implements the peer D-Bus pair and the URL recorder. The constructor starts a QDBusServer,
 * connects a named client to it and spins the event loop until the server side has accepted. serve
 * registers recording objects on that accepted connection, and reply or replyError answers a kept
 * call on it. OpenedURLs registers itself as the QDesktopServices handler for one scheme and keeps
 * each URL it receives.
 */
#include "ui/support/PeerBus.h"

#include "ui/support/GuiEnvironment.h"

#include <QDBusServer>
#include <QDBusVirtualObject>
#include <QDesktopServices>

#include <atomic>

namespace velmo::test {

namespace {

// Keeps every call it is given, unanswered.
class RecordingObject final : public QDBusVirtualObject {
public:
    explicit RecordingObject(std::vector<QDBusMessage>& calls) : m_calls(calls) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        m_calls.push_back(message);
        // Marking the reply delayed stops Qt from sending an automatic empty answer, so the call
        // stays open until reply or replyError; returning true claims the message.
        message.setDelayedReply(true);
        return true;
    }

private:
    std::vector<QDBusMessage>& m_calls;
};

}  // namespace

struct PeerBus::Impl {
    QDBusServer server;
    QString name;
    // Both connections start unconnected until the constructor fills them.
    QDBusConnection client{QString()};
    QDBusConnection service{QString()};
    bool accepted = false;
    std::vector<std::pair<QString, std::unique_ptr<RecordingObject>>> objects;
    std::vector<QDBusMessage> calls;
};

PeerBus::PeerBus() : m_impl(std::make_unique<Impl>()) {
    // Each PeerBus takes a new number, so client connection names never collide within the
    // process.
    static std::atomic<int> count{0};
    m_impl->name = QStringLiteral("velmo-test-peer-%1").arg(++count);
    QObject::connect(&m_impl->server, &QDBusServer::newConnection, &m_impl->server,
                     [impl = m_impl.get()](const QDBusConnection& connection) {
                         impl->service = connection;
                         impl->accepted = true;
                     });
    m_impl->client = QDBusConnection::connectToPeer(m_impl->server.address(), m_impl->name);
    // The outcome is not checked here; connected() reports it.
    spinUntil([this] { return m_impl->accepted; }, std::chrono::seconds(10));
}

PeerBus::~PeerBus() {
    for (const auto& [path, object] : m_impl->objects) m_impl->service.unregisterObject(path);
    // Only an accepted server side has a connection to close.
    if (m_impl->accepted) QDBusConnection::disconnectFromPeer(m_impl->service.name());
    QDBusConnection::disconnectFromPeer(m_impl->name);
}

bool PeerBus::connected() const {
    return m_impl->accepted && m_impl->client.isConnected() && m_impl->service.isConnected();
}

QDBusConnection PeerBus::client() const {
    return m_impl->client;
}

void PeerBus::serve(const QString& path) {
    auto object = std::make_unique<RecordingObject>(m_impl->calls);
    m_impl->service.registerVirtualObject(path, object.get());
    m_impl->objects.emplace_back(path, std::move(object));
}

const std::vector<QDBusMessage>& PeerBus::calls() const {
    return m_impl->calls;
}

void PeerBus::reply(const QDBusMessage& call, const QVariantList& arguments) {
    m_impl->service.send(call.createReply(arguments));
}

void PeerBus::replyError(const QDBusMessage& call, const QString& errorName) {
    m_impl->service.send(call.createErrorReply(errorName, QStringLiteral("refused by the test")));
}

OpenedURLs::OpenedURLs(const QString& scheme) : m_scheme(scheme) {
    // QDesktopServices calls the slot by the name "open", so it must stay a slot taking a QUrl.
    QDesktopServices::setUrlHandler(m_scheme, this, "open");
}

OpenedURLs::~OpenedURLs() {
    QDesktopServices::unsetUrlHandler(m_scheme);
}

void OpenedURLs::open(const QUrl& url) {
    m_urls.push_back(url);
}

}  // namespace velmo::test
