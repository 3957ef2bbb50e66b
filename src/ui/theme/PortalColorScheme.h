#pragma once

#include "ui/theme/ColorSchemeSource.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QVariant>

class QDBusPendingCallWatcher;

namespace velmo::ui {

// The desktop's preference from the XDG desktop portal: org.freedesktop.portal.Settings, namespace
// "org.freedesktop.appearance", key "color-scheme", asked for once at construction and then
// followed through the portal's SettingChanged signal. The question never blocks: until the portal
// answers (and for good without a session bus or a portal) the preference is none, so a window
// shown meanwhile is light and switches once when the answer says dark.
class PortalColorScheme final : public ColorSchemeSource {
    Q_OBJECT
public:
    // On the session bus.
    explicit PortalColorScheme(QObject* parent = nullptr);
    // On `bus` (tests pass a private connection with a portal of their own).
    explicit PortalColorScheme(const QDBusConnection& bus, QObject* parent = nullptr);

    std::optional<Scheme> colorScheme() const override { return m_scheme; }

    // A portal value (the variant's content, possibly nested in further variants) to a scheme;
    // none for anything that is not 0, 1 or 2.
    static std::optional<Scheme> fromPortalValue(const QVariant& value);

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    // Asks with `method`; an error answer to ReadOne asks again with Read.
    void ask(const QString& method);
    void answered(QDBusPendingCallWatcher* watcher, const QString& method);
    void setScheme(std::optional<Scheme> scheme);

    QDBusConnection m_bus;
    std::optional<Scheme> m_scheme;
    // Set by the first change signal, which is newer than any answer still on its way.
    bool m_changed = false;
};

}  // namespace velmo::ui
