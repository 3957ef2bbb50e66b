#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <memory>
#include <vector>

namespace velmo::test {

// A private D-Bus connection between two ends of this process, without a bus daemon or any
// desktop service: the code under test gets client(); the method calls it sends to a path given
// to serve() are kept in calls(), in order, and answered only when the test says so (a desktop
// service that is slow, or never answers). Calls to other paths get an error answer at once (a
// service that does not exist).
class PeerBus {
public:
    PeerBus();
    ~PeerBus();
    PeerBus(const PeerBus&) = delete;
    PeerBus& operator=(const PeerBus&) = delete;

    // Whether both ends are connected (a failed test says so).
    bool connected() const;
    QDBusConnection client() const;

    void serve(const QString& path);
    const std::vector<QDBusMessage>& calls() const;
    void reply(const QDBusMessage& call, const QVariantList& arguments);
    void replyError(const QDBusMessage& call, const QString& errorName);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Records the URLs QDesktopServices::openUrl is asked to open for one scheme while it lives,
// instead of opening them.
class OpenedURLs final : public QObject {
    Q_OBJECT
public:
    explicit OpenedURLs(const QString& scheme);
    ~OpenedURLs() override;

    const std::vector<QUrl>& urls() const { return m_urls; }

public slots:
    void open(const QUrl& url);

private:
    QString m_scheme;
    std::vector<QUrl> m_urls;
};

}  // namespace velmo::test
