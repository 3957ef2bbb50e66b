#pragma once

#include "ui/theme/VelmoColor.h"

#include <QWidget>

class QPainter;

namespace velmo::ui {

// A small tinted label: the text (9.5 px semibold) in `tint` on a capsule of `tint` at 12 %
// opacity, 6 px padding left and right and 2.5 px above and below.
class CapabilityBadge : public QWidget {
    Q_OBJECT
public:
    CapabilityBadge(const QString& label, DynamicColor tint, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    DynamicColor tint() const { return m_tint; }

    // The badge's size for `label`, and the badge drawn into `box`: for painters of rows that are
    // not widgets (list delegates).
    static QSizeF sizeFor(const QString& label);
    static void paint(QPainter& painter, const QRectF& box, const QString& label, DynamicColor tint);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    DynamicColor m_tint;
};

}  // namespace velmo::ui
