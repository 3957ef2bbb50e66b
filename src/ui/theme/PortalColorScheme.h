#pragma once

#include "ui/theme/ColorSchemeSource.h"

#include <QDBusVariant>
#include <QVariant>

namespace velmo::ui {

// The desktop's preference from the XDG desktop portal: org.freedesktop.portal.Settings, namespace
// "org.freedesktop.appearance", key "color-scheme", read once at construction and then followed
// through the portal's SettingChanged signal. Without a session bus or a portal it answers none.
class PortalColorScheme final : public ColorSchemeSource {
    Q_OBJECT
public:
    explicit PortalColorScheme(QObject* parent = nullptr);

    std::optional<Scheme> colorScheme() const override { return m_scheme; }

    // A portal value (the variant's content, possibly nested in further variants) to a scheme;
    // none for anything that is not 0, 1 or 2.
    static std::optional<Scheme> fromPortalValue(const QVariant& value);

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    std::optional<Scheme> m_scheme;
};

}  // namespace velmo::ui
