#pragma once

#include "core/ProviderID.h"

#include <QWidget>

class QPainter;

namespace velmo::ui {

// A provider's hue as a 6 px dot, then its display name (caption font, secondary), 5 px apart.
class ProviderBadge : public QWidget {
    Q_OBJECT
public:
    explicit ProviderBadge(core::ProviderID provider, QWidget* parent = nullptr);

    core::ProviderID provider() const { return m_provider; }
    QString text() const { return m_text; }

    // The badge's size for `provider`, and the badge drawn into `box` (text centred vertically):
    // for painters of rows that are not widgets (list delegates).
    static QSizeF sizeFor(core::ProviderID provider);
    static void paint(QPainter& painter, const QRectF& box, core::ProviderID provider);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    core::ProviderID m_provider;
    QString m_text;
};

}  // namespace velmo::ui
