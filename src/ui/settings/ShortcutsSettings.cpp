/*
 * Fills the Shortcuts pane with one form row per kRows entry: a monospaced key label in a
 * fixed-width column, the action's title, then a stretch. The key column's width is measured over
 * every entry's key text in the label's font, so all rows share one column, and it is recomputed
 * when that font changes.
 */
#include "ui/settings/ShortcutsSettings.h"

#include "ui/components/TextSize.h"
#include "ui/components/TokenLabel.h"
#include "ui/theme/VelmoFont.h"

#include <QFontMetrics>
#include <QHBoxLayout>

#include <algorithm>

namespace velmo::ui {

ShortcutsSettings::ShortcutsSettings(QWidget* parent) : SettingsPane(parent) {
    const QFont keyFont = VelmoFont::monospaced(12, QFont::Medium);
    // One key column wide enough for the longest key text in the font of the moment.
    auto keyWidth = [](const QFont& font) {
        // At least 70 px; each key text adds 12 px of padding to its advance, so a text 90 px wide
        // gives 102.
        int width = 70;
        const QFontMetrics metrics(font);
        for (const Row& row : kRows)
            width = std::max(width, metrics.horizontalAdvance(QString::fromUtf8(row.keys)) + 12);
        return width;
    };

    for (const Row& row : kRows) {
        auto* line = new QWidget(this);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* keys = new TokenLabel(QString::fromUtf8(row.keys), keyFont, VelmoColor::textPrimary, line);
        // The lambda measures all rows, not just this one, so every key label gets the same width
        // for a given font.
        followFont(keys, [keys, keyWidth] { keys->setFixedWidth(keyWidth(keys->font())); });
        keys->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        layout->addWidget(keys, 0, Qt::AlignVCenter);
        layout->addWidget(new TokenLabel(QString::fromUtf8(row.title), VelmoFont::system(13),
                                         VelmoColor::textSecondary, line),
                          0, Qt::AlignVCenter);
        // The stretch keeps the key and title packed at the leading edge.
        layout->addStretch(1);
        addRow(line);
    }
}

}  // namespace velmo::ui
