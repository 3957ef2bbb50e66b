#include "ui/theme/PortalColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace velmo::ui {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
// A portal that does not answer within this time is taken as absent (the application starts
// light and follows a later change signal).
constexpr int kTimeoutMs = 1000;

std::optional<QVariant> call(const QDBusConnection& bus, const QString& method) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message << kNamespace << kKey;
    const QDBusMessage reply = bus.call(message, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return reply.arguments().first();
}

}  // namespace

PortalColorScheme::PortalColorScheme(QObject* parent) : ColorSchemeSource(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // ReadOne is the current method; portals before version 2 only have Read (value wrapped twice).
    auto value = call(bus, QStringLiteral("ReadOne"));
    if (!value) value = call(bus, QStringLiteral("Read"));
    if (value) m_scheme = fromPortalValue(*value);
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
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
    const auto scheme = fromPortalValue(value.variant());
    if (scheme == m_scheme) return;
    m_scheme = scheme;
    emit colorSchemeChanged();
}

}  // namespace velmo::ui
