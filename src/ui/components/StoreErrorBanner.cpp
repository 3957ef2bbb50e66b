/*
 * Shows a store's error sentence beside a warning sign, on a panel tinted and outlined in the
 * danger colour. The whole banner is hidden while there is no message. setMessage sets the text
 * and the visibility together, and message() reads the visibility back.
 */
#include "ui/components/StoreErrorBanner.h"

#include "ui/components/SymbolView.h"
#include "ui/components/TextSize.h"
#include "ui/components/TokenLabel.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>

namespace velmo::ui {

StoreErrorBanner::StoreErrorBanner(QWidget* parent) : QWidget(parent) {
    auto* symbol = new SymbolView(QStringLiteral("exclamationmark.triangle"), 14, VelmoColor::danger,
                                  SymbolWeight::regular, this);
    m_text = new TokenLabel(QString(), VelmoFont::system(12), VelmoColor::danger, this);
    m_text->setWordWrap(true);
    // The sentence can be selected with the mouse, for example to copy it.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    // The sign stands beside the first line, centred on it, at every text size.
    followFont(m_text, [this, symbol] {
        // The sign's box is one text line tall (never less than its width), and it is top-aligned
        // in the row. Because SymbolView centres its drawing in that box, the sign sits level with
        // the first line.
        symbol->setFixedHeight(std::max(symbol->width(), QFontMetrics(m_text->font()).lineSpacing()));
    });
    // Maximum vertically: the banner never grows taller than its wrapped text needs.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setVisible(false);
}

void StoreErrorBanner::setMessage(const std::optional<std::string>& message) {
    // An empty optional clears the label as well as hiding it, so no old sentence remains.
    m_text->setText(message ? QString::fromStdString(*message) : QString());
    setVisible(message.has_value());
}

QString StoreErrorBanner::message() const {
    return isHidden() ? QString() : m_text->text();
}

void StoreErrorBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 0.5 px outline inside the widget's rectangle.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = continuousRoundedRect(box, 10);
    p.fillPath(shape, VelmoColor::danger.withOpacity(0.1));
    p.setPen(QPen(VelmoColor::danger.withOpacity(0.35), 0.5));
    p.drawPath(shape);
}

}  // namespace velmo::ui
