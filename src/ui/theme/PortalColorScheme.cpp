#include "ui/theme/PortalColorScheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QVariant>

namespace velmo::ui {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
// ReadOne is the current method; portals before version 2 only have Read (the value wrapped twice).
const QString kReadOne = QStringLiteral("ReadOne");
const QString kRead = QStringLiteral("Read");

}  // namespace

PortalColorScheme::PortalColorScheme(QObject* parent)
    : PortalColorScheme(QDBusConnection::sessionBus(), parent) {}

PortalColorScheme::PortalColorScheme(const QDBusConnection& bus, QObject* parent)
    : ColorSchemeSource(parent), m_bus(bus) {
    if (!m_bus.isConnected()) return;
    // Listening first, so that a change made while the question is on its way is not lost.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(settingChanged(QString, QString, QDBusVariant)));
    ask(kReadOne);
}

void PortalColorScheme::ask(const QString& method) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message << kNamespace << kKey;
    // Asynchronous: a portal that is slow or never answers must not hold up the first window.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method](QDBusPendingCallWatcher* finished) { answered(finished, method); });
}

void PortalColorScheme::answered(QDBusPendingCallWatcher* watcher, const QString& method) {
    watcher->deleteLater();
    if (m_changed) return;  // the change signal already told something newer
    const QDBusMessage reply = watcher->reply();
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (method == kReadOne) ask(kRead);
        return;
    }
    if (!reply.arguments().isEmpty()) setScheme(fromPortalValue(reply.arguments().first()));
}

std::optional<ColorSchemeSource::Scheme> PortalColorScheme::fromPortalValue(const QVariant& value) {
    QVariant v = value;
    for (int depth = 0;
         depth < 4 && v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        v = qvariant_cast<QDBusVariant>(v).variant();
    bool ok = false;
    const uint n = v.toUInt(&ok);
    if (!ok || n > 2) return std::nullopt;
    return static_cast<Scheme>(n);
}

void PortalColorScheme::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != kNamespace || key != kKey) return;
    m_changed = true;
    setScheme(fromPortalValue(value.variant()));
}

void PortalColorScheme::setScheme(std::optional<Scheme> scheme) {
    if (scheme == m_scheme) return;
    m_scheme = scheme;
    emit colorSchemeChanged();
}

}  // namespace velmo::ui
