#include "ui/theme/Theme.h"

#include "app/AppearanceStore.h"
#include "ui/theme/PortalColorScheme.h"
#include "ui/theme/VelmoPalette.h"
#include "ui/theme/VelmoStyle.h"

#include <QApplication>
#include <QWidget>

namespace velmo::ui {

Theme::Theme(app::AppearanceStore* store, std::unique_ptr<ColorSchemeSource> source, QObject* parent)
    : QObject(parent), m_store(store), m_source(std::move(source)) {
    if (!m_source) m_source = std::make_unique<PortalColorScheme>();
    connect(m_source.get(), &ColorSchemeSource::colorSchemeChanged, this, &Theme::update);
    if (m_store) connect(m_store.data(), &app::AppearanceStore::themeModeChanged, this, &Theme::update);
    m_appearance = resolve(mode(), m_source->colorScheme());
    apply();
}

Theme::~Theme() = default;

core::ThemeMode Theme::mode() const {
    return m_store ? m_store->themeMode() : m_mode;
}

void Theme::setMode(core::ThemeMode mode) {
    m_mode = mode;
    update();
}

Appearance Theme::resolve(core::ThemeMode mode, std::optional<ColorSchemeSource::Scheme> scheme) {
    switch (mode) {
        case core::ThemeMode::light:
            return Appearance::light;
        case core::ThemeMode::dark:
            return Appearance::dark;
        case core::ThemeMode::system:
            break;
    }
    return scheme == ColorSchemeSource::Scheme::preferDark ? Appearance::dark : Appearance::light;
}

void Theme::update() {
    const Appearance next = resolve(mode(), m_source->colorScheme());
    if (next == m_appearance) return;
    m_appearance = next;
    apply();
    emit appearanceChanged(next);
}

void Theme::apply() {
    CurrentAppearance::instance().set(m_appearance);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    if (!qobject_cast<VelmoStyle*>(QApplication::style())) QApplication::setStyle(new VelmoStyle());
    QApplication::setPalette(velmoPalette(m_appearance));
    // Custom-drawn widgets resolve their tokens when painted: repaint everything.
    for (QWidget* w : QApplication::allWidgets()) w->update();
}

}  // namespace velmo::ui
