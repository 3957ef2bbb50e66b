#pragma once

#include <QStringList>
#include <QWidget>

#include <vector>

namespace velmo::ui {

// The card of a pipe table: the header line on a tinted background, then each body row after a
// hairline, on stripes that alternate between the surface and a lighter tint. Rows are laid out on
// their own, so a row shows the cells it has; the first column is at most 190 pixels wide and the
// other cells share the rest. Header cells are upper-cased plain text; body cells get the inline
// conversion.
class TableCard final : public QWidget {
public:
    TableCard(QStringList header, std::vector<QStringList> rows, QWidget* parent = nullptr);

    // One line of the table: its cells in a row, top-aligned.
    QWidget* row(const QStringList& cells, bool isHeader);
    // The line widgets, header first.
    const std::vector<QWidget*>& lines() const { return m_lines; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QWidget*> m_lines;
};

}  // namespace velmo::ui
