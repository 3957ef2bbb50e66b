#include "ui/components/VelmoCard.h"

#include "ui/theme/ContinuousShape.h"
#include "ui/theme/DeviceScale.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoShadow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace velmo::ui {

namespace {

VelmoShadow::ShadowStyle cardShadow() {
    return {QColor(0, 0, 0, 8), 6, 0, 2};
}  // black at 3 %

// Paints the shadows of a parent's cards over the parent's own painting, before its children are
// drawn: the parent's Paint event is handed on first, then the shadows follow. One per parent.
class CardShadowHost final : public QObject {
public:
    explicit CardShadowHost(QWidget* parent) : QObject(parent) { parent->installEventFilter(this); }

    static CardShadowHost* of(QWidget* parent) {
        for (QObject* child : parent->children())
            if (auto* host = dynamic_cast<CardShadowHost*>(child)) return host;
        return new CardShadowHost(parent);
    }

    void add(QWidget* card) {
        if (std::find(m_cards.begin(), m_cards.end(), card) == m_cards.end()) m_cards.emplace_back(card);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || m_painting) return false;
        auto* parent = static_cast<QWidget*>(watched);
        m_painting = true;
        QCoreApplication::sendEvent(parent, event);  // the parent's own painting (and other filters)
        m_painting = false;
        QPainter painter(parent);
        m_cards.erase(std::remove(m_cards.begin(), m_cards.end(), nullptr), m_cards.end());
        for (const QPointer<QWidget>& card : m_cards) {
            if (card->parentWidget() != parent || card->isHidden()) continue;
            VelmoShadow::paint(painter,
                               continuousRoundedRect(QRectF(card->geometry()), VelmoCardStyle::kRadius),
                               cardShadow());
        }
        return true;
    }

private:
    std::vector<QPointer<QWidget>> m_cards;
    bool m_painting = false;
};

// Watches one card: paints its surface behind its content (the card's Paint event reaches this
// filter first), keeps its parent's shadow host informed, and asks the parent to repaint the
// shadow when the card moves, resizes, shows or hides.
class CardPainter final : public QObject {
public:
    explicit CardPainter(QWidget* card) : QObject(card), m_card(card) { attach(); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Paint: {
                QPainter painter(m_card);
                paintVelmoCard(painter, m_card->rect());
                break;
            }
            case QEvent::ParentChange:
                attach();
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                if (QWidget* parent = m_card->parentWidget()) parent->update();
                break;
            default:
                break;
        }
        return false;
    }

private:
    void attach() {
        if (QWidget* parent = m_card->parentWidget()) CardShadowHost::of(parent)->add(m_card);
    }

    QWidget* m_card;
};

}  // namespace

void paintVelmoCard(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = continuousRoundedRect(rect, VelmoCardStyle::kRadius);
    painter.fillPath(shape, VelmoColor::surface.resolve());
    // The border lies inside the edge: the shape inset by half the line width (at least one device
    // pixel wide, as every hairline).
    const double width = std::max(VelmoCardStyle::kBorderWidth, hairlineWidth(painter));
    const double half = width / 2;
    QPen pen(VelmoColor::border.resolve(), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.strokePath(
        continuousRoundedRect(rect.adjusted(half, half, -half, -half), VelmoCardStyle::kRadius - half), pen);
    painter.restore();
}

QWidget* velmoCard(QWidget* widget) {
    if (!widget) return widget;
    widget->installEventFilter(new CardPainter(widget));
    return widget;
}

}  // namespace velmo::ui
