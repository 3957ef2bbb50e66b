#include "ui/components/SidewaysScroll.h"

#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoStyle.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <algorithm>

namespace velmo::ui {

namespace {

// The thin bar: no track of its own (the holder's fill is its track), a capsule for the handle.
// It takes clicks and drags as any scroll bar does; the keyboard scrolls the view instead.
class ThinBar final : public QScrollBar {
public:
    explicit ThinBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
        setFixedHeight(SidewaysScroll::kBarThickness);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle =
            style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool active = isSliderDown() || underMouse();
        painter.fillPath(
            capsule(QRectF(handle)),
            (active ? VelmoColor::scrollBarHandleActive : VelmoColor::scrollBarHandle).resolve());
    }
};

// Over the view: the content fades into the fill at each edge past which it goes on.
class EdgeFade final : public QWidget {
public:
    static constexpr int kWidth = 16;

    EdgeFade(const QScrollBar& position, DynamicColor fill, QWidget* view)
        : QWidget(view), m_position(position), m_fill(fill) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(&position, &QAbstractSlider::valueChanged, this, [this] { update(); });
        connect(&position, &QAbstractSlider::rangeChanged, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor fill = m_fill.resolve();
        QColor clear = fill;
        clear.setAlpha(0);
        auto fade = [&](double clearAt, double fillAt) {
            QLinearGradient gradient(clearAt, 0, fillAt, 0);
            gradient.setColorAt(0, clear);
            gradient.setColorAt(1, fill);
            painter.fillRect(QRectF(std::min(clearAt, fillAt), 0, kWidth, height()), gradient);
        };
        if (m_position.value() > m_position.minimum()) fade(kWidth, 0);
        if (m_position.value() < m_position.maximum()) fade(width() - kWidth, width());
    }

private:
    const QScrollBar& m_position;
    DynamicColor m_fill;
};

// Round the view, in the holder's margin, while the view has the keyboard's focus: the text shows
// no caret, so this is where a person who tabbed here sees that the arrow keys now scroll it.
class FocusFrame final : public QWidget {
public:
    explicit FocusFrame(QWidget* holder) : QWidget(holder) {
        setObjectName(QStringLiteral("focusFrame"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(VelmoColor::accent.withOpacity(0.55), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
};

}  // namespace

SidewaysScroll::SidewaysScroll(QWidget* content, DynamicColor fill, QWidget* holder)
    : QScrollArea(holder), m_bar(new ThinBar(holder)), m_focusFrame(new FocusFrame(holder)) {
    setFrameShape(QFrame::NoFrame);
    setProperty(VelmoStyle::kShowsOwnFocus, true);  // its frame lies outside, clear of the text
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setWidgetResizable(true);
    setWidget(content);
    content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QScrollBar* own = horizontalScrollBar();
    m_fade = new EdgeFade(*own, fill, viewport());
    m_fade->raise();
    connect(own, &QAbstractSlider::rangeChanged, m_bar, [this](int min, int max) {
        m_bar->setRange(min, max);
        m_bar->setPageStep(viewport()->width());
        m_bar->setVisible(max > min);
    });
    connect(own, &QAbstractSlider::valueChanged, m_bar, &QAbstractSlider::setValue);
    connect(m_bar, &QAbstractSlider::valueChanged, own, &QAbstractSlider::setValue);
    holder->installEventFilter(this);
    placeBesideView();
}

QScrollBar* SidewaysScroll::positionBar() const {
    return m_bar;
}

QSize SidewaysScroll::sizeHint() const {
    return {0, widget()->sizeHint().height()};
}

QSize SidewaysScroll::minimumSizeHint() const {
    return sizeHint();
}

void SidewaysScroll::focusInEvent(QFocusEvent* event) {
    QScrollArea::focusInEvent(event);
    // A click shows where it landed by itself; the keyboard's arrival needs the frame.
    if (event->reason() != Qt::MouseFocusReason) m_focusFrame->show();
}

void SidewaysScroll::focusOutEvent(QFocusEvent* event) {
    QScrollArea::focusOutEvent(event);
    m_focusFrame->hide();
}

void SidewaysScroll::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    m_fade->setGeometry(viewport()->rect());
    placeBesideView();
}

void SidewaysScroll::moveEvent(QMoveEvent* event) {
    QScrollArea::moveEvent(event);
    placeBesideView();
}

// The holder's layout has placed the view by the time the holder's resize reaches this filter.
bool SidewaysScroll::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) placeBesideView();
    return QScrollArea::eventFilter(watched, event);
}

// The bar under the view, in the holder's bottom margin near its edge; the focus frame round the
// view, clear of both the text and the bar.
void SidewaysScroll::placeBesideView() {
    const QWidget* holder = parentWidget();
    m_bar->setGeometry(x(), holder->height() - kBarEdgeGap - kBarThickness, width(), kBarThickness);
    m_focusFrame->setGeometry(
        geometry().adjusted(-kFocusFrameOutset, -kFocusFrameOutset, kFocusFrameOutset, kFocusFrameOutset));
}

}  // namespace velmo::ui
