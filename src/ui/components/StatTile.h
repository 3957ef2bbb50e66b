#pragma once

#include "ui/theme/VelmoColor.h"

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

    void setValue(const QString& value);
    void setValueColor(DynamicColor color);
    void setFootnote(const std::optional<QString>& footnote);

private:
    TokenLabel* m_label;
    TokenLabel* m_value;
    TokenLabel* m_footnote;
};

}  // namespace velmo::ui
