#include "ui/shell/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

namespace velmo::ui {

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kShowAnswer = QByteArrayLiteral("ok\n");
constexpr int kAnswerDeadlineMs = 5000;

}  // namespace

QString SingleInstance::defaultFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

SingleInstance::SingleInstance(QString folder, QString baseName, QObject* parent)
    : QObject(parent),
      m_lockPath(QDir(folder).filePath(baseName + QStringLiteral(".lock"))),
      m_socketPath(QDir(folder).filePath(baseName + QStringLiteral(".socket"))) {}

SingleInstance::~SingleInstance() {
    if (m_server) m_server->close();
}

SingleInstance::Role SingleInstance::claim() {
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // The lock lasts as long as its process, however long that runs; a lock left by a process that
    // has ended is taken over.
    m_lock->setStaleLockTime(0);
    QElapsedTimer clock;
    clock.start();
    while (true) {
        if (m_lock->tryLock(0)) {
            // Without the socket a later launch cannot raise this one, but this is still the only
            // instance: it runs on.
            listen();
            return Role::primary;
        }
        if (askPrimaryToShow()) return Role::secondary;
        // The holder may be starting up (not listening yet) or just ending: try both again.
        if (clock.elapsed() > kAnswerDeadlineMs) return Role::unreachable;
        QThread::msleep(100);
    }
}

bool SingleInstance::listen() {
    // A socket file left by an instance that ended without closing it would refuse the name.
    QLocalServer::removeServer(m_socketPath);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) return false;
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer = QPointer<QLocalSocket>(peer)] {
                if (!peer) return;
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > 64) peer->disconnectFromServer();
                    return;
                }
                const QByteArray line = peer->readLine(64);
                if (line == kShowRequest) {
                    peer->write(kShowAnswer);
                    peer->flush();
                    emit activationRequested();
                }
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::askPrimaryToShow() {
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(1000)) return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(1000)) return false;
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (!answer.endsWith('\n') && clock.elapsed() < kAnswerDeadlineMs) {
        if (!socket.waitForReadyRead(static_cast<int>(kAnswerDeadlineMs - clock.elapsed()))) break;
        answer += socket.readAll();
    }
    return answer == kShowAnswer;
}

}  // namespace velmo::ui
