/*
 * Builds the theme, accent and font-size controls and binds them to the appearance store in both
 * directions. A user change on a control writes the store. Each of the store's three change
 * signals calls refresh, which sets all the controls from the store. Theme and accent positions
 * are indexes into the kAll arrays, and refresh casts the enums to int to select them, so array
 * order and enum values must agree. A banner shows the store's last error when the pane is built
 * and whenever that error changes.
 */
#include "ui/settings/AppearanceSettings.h"

#include "app/AppearanceStore.h"
#include "app/NumberFormat.h"
#include "ui/components/SegmentedControl.h"
#include "ui/components/StoreErrorBanner.h"
#include "ui/components/TokenLabel.h"
#include "ui/theme/VelmoFont.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

namespace velmo::ui {

AppearanceSettings::AppearanceSettings(app::AppearanceStore& appearance, QWidget* parent)
    : SettingsPane(parent), m_appearance(appearance) {
    QStringList themes;
    for (const core::ThemeMode mode : core::kAllThemeModes) themes << QString::fromUtf8(core::title(mode));
    m_theme = new SegmentedControl(themes, this);
    m_theme->setObjectName(QStringLiteral("themePicker"));
    m_theme->setFixedWidth(320);
    m_theme->setAccessibleName(QStringLiteral("Theme"));
    addRow(QStringLiteral("Theme:"), m_theme);
    // An index outside the array, such as -1, is ignored rather than written.
    connect(m_theme, &SegmentedControl::currentChanged, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(core::kAllThemeModes.size()))
            m_appearance.setThemeMode(core::kAllThemeModes[static_cast<std::size_t>(index)]);
    });

    m_accent = new QComboBox(this);
    m_accent->setObjectName(QStringLiteral("accentPicker"));
    for (const core::AccentChoice accent : core::kAllAccentChoices)
        m_accent->addItem(QString::fromUtf8(core::title(accent)));
    m_accent->setFixedWidth(320);
    addRow(QStringLiteral("Accent:"), m_accent);
    // activated fires only on a user choice, so refresh's setCurrentIndex never writes the accent
    // back.
    connect(m_accent, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(core::kAllAccentChoices.size()))
            m_appearance.setAccent(core::kAllAccentChoices[static_cast<std::size_t>(index)]);
    });

    m_fontSize = new QSlider(Qt::Horizontal, this);
    m_fontSize->setObjectName(QStringLiteral("fontSizeSlider"));
    m_fontSize->setRange(24, 32);
    m_fontSize->setSingleStep(1);
    // A page step of 2 half points moves one whole point, and each tick marks half a point.
    m_fontSize->setPageStep(2);
    m_fontSize->setTickPosition(QSlider::TicksBelow);
    m_fontSize->setTickInterval(1);
    m_fontSize->setFixedWidth(380);
    // The caption beside it is painted, not a buddy label: the slider carries its own name, and its
    // description reads the size in points (its value is in half points).
    m_fontSize->setAccessibleName(QStringLiteral("Font size"));
    m_fontSizeLabel = new TokenLabel(QString(), VelmoFont::system(13), VelmoColor::textPrimary, this);
    m_fontSizeLabel->setObjectName(QStringLiteral("fontSizeLabel"));
    addRow(m_fontSizeLabel, m_fontSize);
    connect(m_fontSize, &QSlider::valueChanged, this,
            [this](int halfPoints) { m_appearance.setFontSize(halfPoints / 2.0); });

    m_error = new StoreErrorBanner(this);
    m_error->setObjectName(QStringLiteral("errorBanner"));
    addBanner(m_error);
    const auto showError = [this] { m_error->setMessage(m_appearance.lastError()); };
    // Called once now, so an error that existed before the pane was built is shown too.
    showError();
    connect(&m_appearance, &app::AppearanceStore::lastErrorChanged, this, showError);

    // Runs after every control exists, because refresh touches all of them.
    refresh();
    connect(&m_appearance, &app::AppearanceStore::themeModeChanged, this, &AppearanceSettings::refresh);
    connect(&m_appearance, &app::AppearanceStore::accentChanged, this, &AppearanceSettings::refresh);
    connect(&m_appearance, &app::AppearanceStore::fontSizeChanged, this, &AppearanceSettings::refresh);
}

void AppearanceSettings::refresh() {
    // Without the blockers, the theme picker and the slider would send the values refresh sets
    // straight back to the store.
    const QSignalBlocker b1(m_theme), b2(m_accent), b3(m_fontSize);
    m_theme->setCurrentIndex(static_cast<int>(m_appearance.themeMode()));
    m_accent->setCurrentIndex(static_cast<int>(m_appearance.accent()));
    const double points = m_appearance.fontSize();
    // A size read from the file is kept as read: the slider shows the nearest position.
    m_fontSize->setValue(std::isfinite(points) ? static_cast<int>(std::lround(points * 2)) : 24);
    // The text uses the stored size, not the slider position, so it can show a size the slider
    // only approximates.
    const QString size = app::formatFixed(points, 1) + QStringLiteral("pt");
    m_fontSizeLabel->setText(QStringLiteral("Font size: ") + size);
    m_fontSize->setAccessibleDescription(size);
}

}  // namespace velmo::ui
