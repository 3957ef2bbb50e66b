#pragma once

#include "ui/theme/VelmoColor.h"

#include <QWidget>

namespace velmo::ui {

// A small tinted label: the text (9.5 px semibold) in `tint` on a capsule of `tint` at 12 %
// opacity, 6 px padding left and right and 2.5 px above and below.
class CapabilityBadge : public QWidget {
    Q_OBJECT
public:
    CapabilityBadge(const QString& label, DynamicColor tint, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    DynamicColor tint() const { return m_tint; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    DynamicColor m_tint;
};

}  // namespace velmo::ui
