#include "ui/theme/Theme.h"

#include "app/AppearanceStore.h"
#include "ui/components/ComboBoxAccessible.h"
#include "ui/theme/PortalColorScheme.h"
#include "ui/theme/VelmoFont.h"
#include "ui/theme/VelmoPalette.h"
#include "ui/theme/VelmoStyle.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace velmo::ui {

Theme::Theme(app::AppearanceStore* store, std::unique_ptr<ColorSchemeSource> source, QObject* parent)
    : QObject(parent), m_store(store), m_source(std::move(source)) {
    if (!m_source) m_source = std::make_unique<PortalColorScheme>();
    connect(m_source.get(), &ColorSchemeSource::colorSchemeChanged, this, &Theme::update);
    if (m_store) {
        connect(m_store.data(), &app::AppearanceStore::themeModeChanged, this, &Theme::update);
        connect(m_store.data(), &app::AppearanceStore::accentChanged, this, &Theme::updateAccent);
        connect(m_store.data(), &app::AppearanceStore::fontSizeChanged, this, &Theme::updateFontSize);
        CurrentAppearance::instance().setAccent(m_store->accent());
    }
    m_appearance = resolve(mode(), m_source->colorScheme());
    apply();
    if (m_store) updateFontSize();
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

void Theme::updateAccent() {
    if (!m_store || m_store->accent() == CurrentAppearance::instance().accent()) return;
    CurrentAppearance::instance().setAccent(m_store->accent());
    apply();  // the palette's highlight and links are the accent
}

void Theme::updateFontSize() {
    if (!m_store) return;
    // A hand-written file may hold any size; the slider's range bounds what is applied.
    const double size = std::clamp(m_store->fontSize(), core::kMinFontSize, core::kMaxFontSize);
    const double next = std::isnan(size) ? 1.0 : size / core::kDefaultFontSize;
    const double factor = next / VelmoFont::scale();
    VelmoFont::setScale(next);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    const QWidgetList widgets = QApplication::allWidgets();
    // Fonts a widget set for itself keep their size when the application's font changes: scale
    // those one by one.
    if (std::abs(factor - 1.0) > 1e-9) {
        for (QWidget* w : widgets) {
            if (w->testAttribute(Qt::WA_SetFont)) w->setFont(VelmoFont::scaled(w->font(), factor));
        }
    }
    // The base font, which every other widget inherits, is the text size itself.
    const QFont base = VelmoFont::system(core::kDefaultFontSize);
    if (QApplication::font() != base) QApplication::setFont(base);
    for (QWidget* w : widgets) {
        w->updateGeometry();
        w->update();
    }
}

void Theme::apply() {
    CurrentAppearance::instance().set(m_appearance);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    if (!qobject_cast<VelmoStyle*>(QApplication::style())) QApplication::setStyle(new VelmoStyle());
    // The stock pickers the style draws are read by their names, as the other controls are.
    ComboBoxAccessible::install();
    QApplication::setPalette(velmoPalette(m_appearance));
    // Custom-drawn widgets resolve their tokens when painted: repaint everything.
    for (QWidget* w : QApplication::allWidgets()) w->update();
}

}  // namespace velmo::ui
