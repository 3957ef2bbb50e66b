/*
 * Implements the small painted widgets of the Docs screen, each resolving its colour tokens in
 * paintEvent. CopyButton puts its value on the clipboard when clicked and shows a checkmark until
 * a single-shot timer clears it. A generation counter makes sure that only the newest press's
 * timer does so. Hover and keyboard focus add a tinted rounded background. CapabilityBadge, Dot
 * and the glyphs fix their own size at construction. EmptyState stacks a book symbol, a title and
 * a message in a column centred between two stretches.
 */
#include "ui/docs/DocsParts.h"

#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoFont.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace velmo::ui::docs {

namespace {

// How long the checkmark replaces the sheets symbol after a copy.
constexpr int kCopiedMilliseconds = 1200;

// Two overlapping sheets ("doc.on.doc"), centred in `box`.
void drawSheets(QPainter& p, const QRectF& box, const QColor& color) {
    p.setPen(QPen(color, 1.2));
    p.setBrush(Qt::NoBrush);
    // The back sheet is 8.5 by 10 and the front is the same sheet moved 3 right and 3 down.
    // Together they span x from -5.5 to +6 and y from -6.5 to +6.5 around the centre, so the pair
    // sits centred in the box.
    const QRectF back(box.center().x() - 5.5, box.center().y() - 6.5, 8.5, 10.0);
    const QRectF front = back.translated(3.0, 3.0);
    QPainterPath behind;
    behind.addRoundedRect(back, 1.8, 1.8);
    QPainterPath ahead;
    ahead.addRoundedRect(front, 1.8, 1.8);
    // The back outline is drawn with the front sheet's area cut out, so the hidden part of its
    // border does not show through the unfilled front sheet.
    p.drawPath(behind.subtracted(ahead));
    p.drawPath(ahead);
}

void drawCheckmark(QPainter& p, const QRectF& box, const QColor& color) {
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    const QPointF c = box.center();
    // Offsets from the centre: a short stroke down to the right, then a long stroke up to the
    // right.
    path.moveTo(c + QPointF(-5, 0.5));
    path.lineTo(c + QPointF(-1.5, 4));
    path.lineTo(c + QPointF(5, -4));
    p.drawPath(path);
}

// An open book ("book"): two pages meeting at the spine.
void drawBook(QPainter& p, const QRectF& box, const QColor& color) {
    p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const double w = box.width(), h = box.height();
    // The spine runs from 18% below the top to 12% above the bottom of the box.
    const QPointF top(box.center().x(), box.top() + h * 0.18);
    const QPointF bottom(box.center().x(), box.bottom() - h * 0.12);
    // side is -1 for the left page and +1 for the right. Each page's top edge curves slightly
    // upward as it runs out to 46% of the width. It then drops straight down and curves back along
    // the bottom to the foot of the spine.
    for (int side : {-1, 1}) {
        QPainterPath page;
        page.moveTo(top);
        page.cubicTo(top + QPointF(side * w * 0.18, -h * 0.08), top + QPointF(side * w * 0.36, -h * 0.08),
                     top + QPointF(side * w * 0.46, -h * 0.02));
        page.lineTo(QPointF(box.center().x() + side * w * 0.46, bottom.y() - h * 0.06));
        page.cubicTo(QPointF(box.center().x() + side * w * 0.36, bottom.y() - h * 0.12),
                     QPointF(box.center().x() + side * w * 0.18, bottom.y() - h * 0.12), bottom);
        p.drawPath(page);
    }
    p.drawLine(top, bottom);
}

}  // namespace

RouterVGlyph::RouterVGlyph(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
}

void RouterVGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    // Corner radius and stroke scale with the size; a 22-pixel glyph gets a radius of 6.16 and a
    // 2.64-wide stroke.
    p.fillPath(continuousRoundedRect(r, r.width() * 0.28), VelmoColor::accent.resolve());
    p.setPen(QPen(Qt::white, r.width() * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath v;
    // The V's arms start 28% in from each side at 30% of the height and meet at the centre at 72%
    // of the height.
    v.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.3);
    v.lineTo(r.center().x(), r.top() + r.height() * 0.72);
    v.lineTo(r.right() - r.width() * 0.28, r.top() + r.height() * 0.3);
    p.drawPath(v);
}

CopyButton::CopyButton(QString value, QWidget* parent) : QAbstractButton(parent), m_value(std::move(value)) {
    setToolTip(QStringLiteral("Copy"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Copy"));
    // Fixed at the 22 by 22 from sizeHint.
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, &CopyButton::copy);
}

void CopyButton::copy() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_value);
    m_copied = true;
    // Each press takes a new number, and its timer captures it. Say presses come at 0 ms
    // (generation 1) and 1000 ms (generation 2). At 1200 ms the first timer finds generation 2 and
    // changes nothing, so the checkmark stays until 2200 ms.
    const int generation = ++m_generation;
    update();
    QPointer<CopyButton> self(this);
    // The button is the timer's context object, and the QPointer check also makes the lambda do
    // nothing once the button is gone.
    QTimer::singleShot(kCopiedMilliseconds, this, [self, generation] {
        if (!self || self->m_generation != generation) return;
        self->m_copied = false;
        self->update();
    });
}

void CopyButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    // Focus comes only from Tab, so a mouse click alone does not leave the background on; hovering
    // does.
    if (m_hovered || hasFocus())
        p.fillPath(continuousRoundedRect(box, 5), VelmoColor::textPrimary.withOpacity(0.07));
    if (m_copied)
        drawCheckmark(p, box, VelmoColor::success.resolve());
    else
        drawSheets(p, box, (m_hovered ? VelmoColor::textPrimary : VelmoColor::textSecondary).resolve());
}

void CopyButton::enterEvent(QEnterEvent* event) {
    // Hover is tracked only for painting; the base handler still runs so the button's own enter
    // handling is kept.
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CopyButton::leaveEvent(QEvent* event) {
    // Cleared on leave, and the base handler still runs, as on enter.
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

CapabilityBadge::CapabilityBadge(QString label, DynamicColor tint, QWidget* parent)
    : QWidget(parent), m_label(std::move(label)), m_tint(tint) {
    setFont(VelmoFont::system(10, QFont::DemiBold));
    // The font must be set before this line, since sizeHint measures the label with it.
    setFixedSize(sizeHint());
    setAccessibleName(m_label);
}

QSize CapabilityBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    // 14 gives 7 pixels of padding on each side of the text, and 4 gives 2 above and below.
    return {metrics.horizontalAdvance(m_label) + 14, metrics.height() + 4};
}

void CapabilityBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The background is the tint at 14% opacity; the text is drawn in the full tint.
    p.fillPath(continuousRoundedRect(QRectF(rect()), 5), m_tint.withOpacity(0.14));
    p.setPen(m_tint.resolve());
    p.drawText(rect(), Qt::AlignCenter, m_label);
}

Hairline::Hairline(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    // One pixel high, and it stretches to whatever width the layout offers.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Hairline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), VelmoColor::border.resolve());
}

Dot::Dot(int diameter, int top, DynamicColor color, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_top(top), m_color(color) {
    // The height includes the top offset; Dot(7, 0, ...) is 7 by 7, while Dot(7, 3, ...) would be
    // 7 by 10 with the circle in its lower part.
    setFixedSize(diameter, top + diameter);
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color.resolve());
    p.drawEllipse(QRectF(0, m_top, m_diameter, m_diameter));
}

namespace {

class BookSymbol final : public QWidget {
public:
    // 44 by 44. The book is drawn in the rectangle inset by 2 pixels, which leaves room for the
    // 2.2-wide pen at the edges.
    explicit BookSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(44, 44); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        drawBook(p, QRectF(rect()).adjusted(2, 2, -2, -2), VelmoColor::textTertiary.resolve());
    }
};

}  // namespace

EmptyState::EmptyState(QString systemImage, QString title, QString message, QWidget* parent)
    : QWidget(parent), m_systemImage(std::move(systemImage)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    // Stretches above the symbol and below the message keep the group vertically centred.
    column->addStretch(1);
    auto* symbol = new BookSymbol(this);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addSpacing(4);

    m_title = new QLabel(title, this);
    // Plain text, so the title and message are never read as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(VelmoFont::heading());
    m_title->setAlignment(Qt::AlignHCenter);
    QPalette titlePalette = m_title->palette();
    // The colours are resolved here, once, into the labels' palettes rather than at paint time.
    titlePalette.setColor(QPalette::WindowText, VelmoColor::textPrimary.resolve());
    m_title->setPalette(titlePalette);
    column->addWidget(m_title);

    m_message = new QLabel(message, this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setFont(VelmoFont::system(13));
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setWordWrap(true);
    QPalette messagePalette = m_message->palette();
    messagePalette.setColor(QPalette::WindowText, VelmoColor::textSecondary.resolve());
    m_message->setPalette(messagePalette);
    column->addWidget(m_message);
    column->addStretch(1);
}

QString EmptyState::title() const {
    return m_title->text();
}

QString EmptyState::message() const {
    return m_message->text();
}

}  // namespace velmo::ui::docs
