#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace velmo::ui {

// Keeps the windowed application to one process per user, so two processes never rewrite the same
// data files or compete for the server's port. The first process holds a lock file in the user's
// runtime folder and listens on a local socket beside it; a later one finds the lock taken, asks
// the first over the socket to show its main window, and ends.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,      // this process is the one instance; it listens for later launches
        secondary,    // another instance runs and was asked to show its window
        unreachable,  // another instance holds the lock but did not answer
    };

    // Files named `baseName` + ".lock" and ".socket" in `folder` (default: the user's runtime
    // folder, $XDG_RUNTIME_DIR, which only the user can enter).
    explicit SingleInstance(QString folder = defaultFolder(),
                            QString baseName = QStringLiteral("velmo-router"), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Decides this process's role. A secondary has already delivered its request when this returns
    // (it waits for the first instance's answer, a few seconds at most).
    Role claim();

    static QString defaultFolder();

signals:
    // A later launch asked this (primary) instance to show its main window.
    void activationRequested();

private:
    bool listen();
    bool askPrimaryToShow();

    QString m_lockPath;
    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

}  // namespace velmo::ui
