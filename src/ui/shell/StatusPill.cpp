/*
 * Draws the sidebar's server status pill: a coloured state dot, a state text and a Start/Stop text
 * button, all placed from measured text widths rather than child widgets. The pill reads the
 * server controller's state on every paint and size request. On each stateChanged it asks for new
 * geometry, tells assistive tools that both parts' names changed, and starts a fade that blends
 * the background from the tint held in m_wasRunning to the current state's, dimming the dot
 * meanwhile. Because the button is only painted, a custom accessibility interface exposes it as a
 * separate pressable child.
 */
#include "ui/shell/StatusPill.h"

#include "app/NumberFormat.h"
#include "app/ServerController.h"
#include "ui/components/AccessiblePart.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/DeviceScale.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"
#include "ui/theme/VelmoMotion.h"

#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace velmo::ui {

namespace {

using Kind = app::ServerController::State::Kind;

// Pixels: the dot sits kPaddingX from the left, the state text one kSpacing after it, and kDot is
// the dot's diameter.
constexpr int kPaddingX = 12;
constexpr int kPaddingY = 6;
constexpr int kSpacing = 8;
constexpr double kDot = 7;

QFont textFont() {
    return VelmoFont::monospaced(11, QFont::Medium);
}
QFont buttonFont() {
    QFont f = VelmoFont::caption();
    f.setWeight(QFont::DemiBold);
    return f;
}

// A value outside the enumeration gets the stopped colour, as in stateForms.
DynamicColor dotColor(Kind kind) {
    switch (kind) {
        case Kind::running:
            return VelmoColor::success;
        case Kind::failed:
            return VelmoColor::danger;
        case Kind::stopped:
            return VelmoColor::textTertiary;
        case Kind::starting:
            return VelmoColor::warning;
    }
    return VelmoColor::textTertiary;
}

// The pill as a group named "Server status" holding its state text and its button.
class StatusPillAccessible final : public QAccessibleWidget {
public:
    // Child 0 is the state text and child 1 the button; focusChild and stateChanged rely on this
    // order. The text part has no state or action; the button reports focus from the pill itself
    // and its action toggles the server as a click does.
    explicit StatusPillAccessible(StatusPill* pill) : QAccessibleWidget(pill, QAccessible::Grouping) {
        m_parts.add(new AccessiblePart(pill, this,
                                       {QAccessible::StaticText,
                                        [pill] { return pill->stateText(); },
                                        [pill] { return pill->textRect(); },
                                        {},
                                        {}}));
        m_parts.add(new AccessiblePart(pill, this,
                                       {QAccessible::Button, [pill] { return pill->buttonTitle(); },
                                        [pill] { return pill->buttonRect(); },
                                        [pill] {
                                            QAccessible::State state;
                                            state.focusable = true;
                                            state.focused = pill->hasFocus();
                                            return state;
                                        },
                                        [pill] { pill->toggleServer(); }}));
    }

    int childCount() const override { return m_parts.count(); }
    QAccessibleInterface* child(int index) const override { return m_parts.at(index); }
    int indexOfChild(const QAccessibleInterface* child) const override { return m_parts.indexOf(child); }
    QAccessibleInterface* childAt(int x, int y) const override { return m_parts.at(x, y); }
    // Focus on the pill is reported as focus on the button, the only part that reacts to keys.
    QAccessibleInterface* focusChild() const override {
        return widget()->hasFocus() ? m_parts.at(1) : nullptr;
    }

private:
    AccessiblePart::Owner m_parts;
};

// Qt asks each installed factory for every object; returning null for other classes leaves them to
// other factories.
QAccessibleInterface* statusPillFactory(const QString& className, QObject* object) {
    if (className != QLatin1String(StatusPill::staticMetaObject.className())) return nullptr;
    return new StatusPillAccessible(static_cast<StatusPill*>(object));
}

}  // namespace

StatusPill::StatusPill(app::ServerController& server, QWidget* parent) : QWidget(parent), m_server(server) {
    // A function-local static runs the install once per process, however many pills are built.
    static const bool installed = (QAccessible::installFactory(statusPillFactory), true);
    (void)installed;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Server status"));
    // With m_wasRunning matching the current state, both ends of the blend are the same colour, so
    // the first background is right whatever m_progress holds.
    m_wasRunning = m_server.state().kind == Kind::running;
    m_fade.setDuration(VelmoMotion::state.durationMs);
    m_fade.setEasingCurve(VelmoMotion::state.curve);
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toDouble();
        update();
    });
    connect(&m_fade, &QVariantAnimation::finished, this,
            [this] { m_wasRunning = m_server.state().kind == Kind::running; });
    connect(&m_server, &app::ServerController::stateChanged, this, &StatusPill::stateChanged);
}

QString StatusPill::stateText() const {
    return stateForms().front();
}

// Forms run from widest to narrowest: shownText takes the first that fits, sizeHint uses the first
// and minimumSizeHint the last. Running has three, as in "Running on :8787", "Running :8787",
// ":8787"; every other state has one.
QStringList StatusPill::stateForms() const {
    const auto& state = m_server.state();
    switch (state.kind) {
        case Kind::running: {
            const QString port = QStringLiteral(":") + app::formatInteger(state.port);
            return {QStringLiteral("Running on ") + port, QStringLiteral("Running ") + port, port};
        }
        case Kind::failed:
            return {QStringLiteral("Error")};
        case Kind::stopped:
            return {QStringLiteral("Stopped")};
        case Kind::starting:
            return {QStringLiteral("Starting\u2026")};
    }
    return {QStringLiteral("Stopped")};
}

QString StatusPill::shownText() const {
    const QStringList forms = stateForms();
    const QFontMetrics metrics(textFont());
    const int room = textRect().width();
    for (const QString& form : forms)
        if (metrics.horizontalAdvance(form) <= room) return form;
    // Narrower than the shortest form (never in the sidebar): the words give way, never the port.
    return metrics.elidedText(forms.back(), Qt::ElideRight, room);
}

QString StatusPill::buttonTitle() const {
    const Kind kind = m_server.state().kind;
    return kind == Kind::running || kind == Kind::starting ? QStringLiteral("Stop") : QStringLiteral("Start");
}

// Width is padding, dot, gap, text, gap, button, padding: an 80-pixel text and a 30-pixel button
// give 12+7+8+80+8+30+12 = 157. Height is the taller of the two fonts' lines plus padding above
// and below.
QSize StatusPill::sizeFor(const QString& text) const {
    const QFontMetrics textMetrics(textFont());
    const QFontMetrics button(buttonFont());
    // The button follows the state text with no gap.
    const int textWidth = textMetrics.horizontalAdvance(text);
    const int buttonWidth = button.horizontalAdvance(buttonTitle());
    const int h = std::max(textMetrics.height(), button.height()) + 2 * kPaddingY;
    return {kPaddingX + static_cast<int>(kDot) + kSpacing + textWidth + kSpacing + buttonWidth + kPaddingX,
            h};
}

QSize StatusPill::sizeHint() const {
    return sizeFor(stateForms().front());
}

QSize StatusPill::minimumSizeHint() const {
    // The pill may shrink to the narrowest form, ":8787" alone while running.
    return sizeFor(stateForms().back());
}

// Right-aligned inside the right padding and as tall as the pill, so a press above or below the
// title still hits it.
QRect StatusPill::buttonRect() const {
    const QFontMetrics button(buttonFont());
    const int w = button.horizontalAdvance(buttonTitle());
    return QRect(width() - kPaddingX - w, 0, w, height());
}

QRect StatusPill::textRect() const {
    const int left = kPaddingX + static_cast<int>(kDot) + kSpacing;
    // The text gets what lies between the dot and the button less one gap, clamped at zero so a
    // too-narrow pill gives an empty rect rather than a negative width.
    return QRect(left, 0, std::max(0, buttonRect().left() - kSpacing - left), height());
}

void StatusPill::toggleServer() {
    m_server.toggle();
}

void StatusPill::stateChanged() {
    // The state text and button title can change width, so the layout must ask for new hints.
    updateGeometry();
    if (QAccessible::isActive()) {
        // Children 0 and 1 are the text and the button, in the accessible interface's order.
        for (int child : {0, 1}) {
            QAccessibleEvent event(this, QAccessible::NameChanged);
            event.setChild(child);
            QAccessible::updateAccessibility(&event);
        }
    }
    // Hidden, the pill skips the fade and shows the new state at once: both blend ends set to it,
    // progress at 1.
    if (isVisible()) {
        // Stopping first restarts a fade still in progress from zero. stop() does not emit
        // finished, so m_wasRunning keeps the state from before the cut-short fade, and the new
        // fade blends from it.
        m_fade.stop();
        m_fade.start();
    } else {
        m_wasRunning = m_server.state().kind == Kind::running;
        m_progress = 1;
    }
    update();
}

void StatusPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& state = m_server.state();
    const bool running = state.kind == Kind::running;

    const QColor was = (m_wasRunning ? VelmoColor::accentSubtle : VelmoColor::surfaceSecondary).resolve();
    const QColor now = (running ? VelmoColor::accentSubtle : VelmoColor::surfaceSecondary).resolve();
    const QPainterPath shape = capsule(QRectF(rect()));
    // At progress 0 the fill is the old state's colour, at 1 the new one's; halfway through a
    // start it lies midway between surfaceSecondary and accentSubtle.
    p.fillPath(shape, mixColors(was, now, m_progress));
    // The border is inset by half its width so the whole stroke lies inside the widget.
    const double line = hairlineWidth(p);
    p.setPen(QPen(VelmoColor::border.resolve(), line));
    p.drawPath(capsule(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2)));

    // The dot goes from 35% opacity to full as progress goes from 0 to 1; the opacity stays set
    // for the texts painted after it.
    p.setOpacity(0.35 + 0.65 * m_progress);
    p.setPen(Qt::NoPen);
    p.setBrush(dotColor(state.kind).resolve());
    p.drawEllipse(QRectF(kPaddingX, (height() - kDot) / 2.0, kDot, kDot));

    const QRect button = buttonRect();
    p.setFont(textFont());
    p.setPen(VelmoColor::textPrimary.resolve());
    p.drawText(textRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    p.setFont(buttonFont());
    QColor accent = VelmoColor::accent.resolve();
    // While a press on the button lasts, its title dims to 60% alpha.
    if (m_pressed) accent.setAlphaF(0.6f);
    p.setPen(accent);
    p.drawText(button, Qt::AlignRight | Qt::AlignVCenter, buttonTitle());
    // The ring shows only when focus came by Tab or Backtab, as focusInEvent records.
    if (hasFocus() && m_keyboardFocus) {
        p.setOpacity(1);
        p.setPen(QPen(VelmoColor::accent.resolve(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(capsule(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
    }
}

void StatusPill::mouseMoveEvent(QMouseEvent* event) {
    // Mouse tracking, set in the constructor, delivers these moves with no button held, so the
    // hand shows over the button alone.
    setCursor(buttonRect().contains(event->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void StatusPill::mousePressEvent(QMouseEvent* event) {
    // A press counts only if it is the left button on the button area; the toggle waits for the
    // release.
    m_pressed = event->button() == Qt::LeftButton && buttonRect().contains(event->position().toPoint());
    update();
}

void StatusPill::mouseReleaseEvent(QMouseEvent* event) {
    // Press and release must both land on the button, so dragging off before releasing cancels the
    // click.
    const bool click = m_pressed && buttonRect().contains(event->position().toPoint());
    m_pressed = false;
    update();
    if (click) toggleServer();
}

void StatusPill::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
}

void StatusPill::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    m_keyboardFocus = false;
    update();
}

void StatusPill::keyPressEvent(QKeyEvent* event) {
    // Space, Return and Enter toggle and are consumed; other keys pass to QWidget's own handling.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        toggleServer();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace velmo::ui
