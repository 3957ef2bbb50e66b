#pragma once

#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoMotion.h"

#include <QWidget>

#include <optional>

namespace velmo::ui {

class TokenLabel;

// One statistic on the card surface: the label in capitals (small caption style), the value,
// already formatted by the caller, in the tile-value font and `valueColor`, and the optional
// footnote. Leading-aligned column, 4 px apart, 16 px inner margin; the tile is at least 148 px
// wide, the minimum column of the grids that hold tiles, so it never overflows one.
class StatTile : public QWidget {
    Q_OBJECT
public:
    StatTile(const QString& label, const QString& value, const std::optional<QString>& footnote,
             DynamicColor valueColor, QWidget* parent = nullptr);

    static constexpr int kMinimumWidth = 148;

    // The label as shown (upper case).
    QString label() const;
    QString value() const;
    std::optional<QString> footnote() const;

    // The new value at once; with `motion` the painting rolls to it, the characters that changed
    // sliding up and out as the new ones come in from below (the text reported is the new one).
    void setValue(const QString& value, std::optional<VelmoMotion::Animation> motion = std::nullopt);
    void setValueColor(DynamicColor color);
    void setFootnote(const std::optional<QString>& footnote);

private:
    class Value;

    TokenLabel* m_label;
    Value* m_value;
    TokenLabel* m_footnote;
};

}  // namespace velmo::ui
