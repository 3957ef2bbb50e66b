/*
 * Draws the sidebar: the brand line, one NavigatorRow per section, the server status pill and a
 * settings button at the foot. Rows are buttons that paint their own background and colour from
 * two fractions in [0, 1], hover and selection, each driven by a QVariantAnimation. A click only
 * emits sectionChosen; a row looks selected once setSelected is called with its section, so
 * selection always comes back from outside. Rows and the settings button take focus only by Tab,
 * and only keyboard focus draws the accent ring.
 */
#include "ui/shell/Navigator.h"

#include "ui/components/RouterVGlyph.h"
#include "ui/components/TokenLabel.h"
#include "ui/icons/SystemSymbol.h"
#include "ui/shell/StatusPill.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"
#include "ui/theme/VelmoMotion.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmo::ui {

namespace {

constexpr int kRowInset = 8;  // the highlight's inset from both sidebar edges
constexpr int kLabelPaddingX = 12;
constexpr int kLabelPaddingY = 7;
// Width of the symbol column; the label starts kSymbolWidth + kSymbolSpacing = 26 px into the
// content.
constexpr int kSymbolWidth = 18;
constexpr int kSymbolSpacing = 8;

QFont rowFont() {
    return VelmoFont::system(13, QFont::Medium);
}

// Same hue with zero alpha, so mixing toward it fades the hover colour instead of shifting it.
QColor transparentOf(const QColor& c) {
    QColor clear = c;
    clear.setAlphaF(0);
    return clear;
}

// The plain gear button at the sidebar's foot.
class SettingsButton final : public QAbstractButton {
public:
    explicit SettingsButton(QWidget* parent) : QAbstractButton(parent) {
        setToolTip(QStringLiteral("Settings"));
        setAccessibleName(QStringLiteral("Settings"));
        setCursor(Qt::ArrowCursor);
        // Clicks do not take focus, so the ring below appears only after Tab.
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintSystemSymbol(p, u"gearshape", QRectF(rect()).adjusted(2, 2, -2, -2),
                          VelmoColor::textSecondary.resolve(), SymbolWeight::medium);
        if (hasFocus()) {  // only Tab gives it the focus
            p.setPen(QPen(VelmoColor::accent.resolve(), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
    }
};

}  // namespace

NavigatorRow::NavigatorRow(app::AppSection section, QWidget* parent)
    : QAbstractButton(parent), m_section(section) {
    setText(QString::fromUtf8(app::rawValue(section)));
    setAccessibleName(text());
    setAttribute(Qt::WA_Hover);
    // Tab focus only, so a click neither moves focus nor triggers the ring.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Each animation writes its fraction and repaints; paintEvent reads both.
    connect(&m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_hover = v.toDouble();
        update();
    });
    connect(&m_selectionAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_selection = v.toDouble();
        update();
    });
}

void NavigatorRow::animate(QVariantAnimation& animation, double to, int durationMs) {
    animation.stop();
    // Starts from the current fraction, so reversing midway continues smoothly: leaving at hover
    // 0.4 animates 0.4 to 0.
    const double from = &animation == &m_hoverAnimation ? m_hover : m_selection;
    // Hidden rows skip the animation: nothing would show it.
    if (!isVisible()) {
        (&animation == &m_hoverAnimation ? m_hover : m_selection) = to;
        update();
        return;
    }
    animation.setStartValue(from);
    animation.setEndValue(to);
    animation.setDuration(durationMs);
    animation.start();
}

void NavigatorRow::setSelectedRow(bool selected) {
    // Repeated calls for the same state do not restart the animation.
    if (selected == m_selected) return;
    m_selected = selected;
    animate(m_selectionAnimation, selected ? 1.0 : 0.0, VelmoMotion::state.durationMs);
}

void NavigatorRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    animate(m_hoverAnimation, 1.0, VelmoMotion::hover.durationMs);
}

void NavigatorRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    animate(m_hoverAnimation, 0.0, VelmoMotion::hover.durationMs);
}

void NavigatorRow::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    // Focus given with any other reason, such as the window's OtherFocusReason, draws no ring.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
}

void NavigatorRow::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    m_keyboardFocus = false;
    update();
}

QSize NavigatorRow::sizeHint() const {
    const QFontMetrics fm(rowFont());
    // Height follows the font: a 16 px line height gives 16 + 2 * 7 = 30.
    return {Navigator::kWidth, fm.height() + 2 * kLabelPaddingY};
}

void NavigatorRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The highlight sits 8 px in from each side edge and fills the full height.
    const QRectF label = QRectF(rect()).adjusted(kRowInset, 0, -kRowInset, 0);

    // Not selected: the secondary surface while hovered. Selected: the accent tint, whatever the
    // pointer does.
    const QColor hover = VelmoColor::surfaceSecondary.resolve();
    const QColor accentBg = VelmoColor::accentSubtle.resolve();
    // m_hover blends from clear to the secondary surface, then m_selection blends that result
    // toward the accent tint.
    QColor bg = mixColors(transparentOf(hover), hover, m_hover);
    bg = mixColors(bg, accentBg, m_selection);
    // A fully clear background skips the fill.
    if (bg.alphaF() > 0) p.fillPath(continuousRoundedRect(label, 10), bg);

    // Text and symbol colour follow only the selection fraction, not hover.
    const QColor fg =
        mixColors(VelmoColor::textSecondary.resolve(), VelmoColor::accent.resolve(), m_selection);
    const QRectF content = label.adjusted(kLabelPaddingX, kLabelPaddingY, -kLabelPaddingX, -kLabelPaddingY);
    const double symbolSide = 15;
    // A 15 px symbol centred in the 18 px column: (18 - 15) / 2 = 1.5 px from the content's left
    // edge.
    paintSystemSymbol(p, QString::fromUtf8(app::systemImage(m_section)),
                      QRectF(content.left() + (kSymbolWidth - symbolSide) / 2,
                             content.center().y() - symbolSide / 2, symbolSide, symbolSide),
                      fg, SymbolWeight::medium);
    p.setFont(rowFont());
    p.setPen(fg);
    p.drawText(content.adjusted(kSymbolWidth + kSymbolSpacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
               text());
    // Needs both current focus and a Tab or Backtab reason.
    if (hasFocus() && m_keyboardFocus) {
        p.setPen(QPen(VelmoColor::accent.resolve(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(continuousRoundedRect(label.adjusted(0.5, 0.5, -0.5, -0.5), 10));
    }
}

Navigator::Navigator(app::ServerController& server, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent) {
    // Fixed to kWidth, the same width every row reports in its size hint.
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* brand = new QHBoxLayout();
    brand->setContentsMargins(16, 24, 16, 20);
    brand->setSpacing(8);
    brand->addWidget(new RouterVGlyph(20, this));
    brand->addWidget(
        new TokenLabel(QStringLiteral("Velmo Router"), VelmoFont::heading(), VelmoColor::textPrimary, this));
    brand->addStretch(1);
    column->addLayout(brand);

    for (app::AppSection section : app::kAllAppSections) {
        auto* row = new NavigatorRow(section, this);
        row->setObjectName(QString::fromUtf8(app::rawValue(section)));
        // The row does not select itself; the selection returns through setSelected.
        connect(row, &QAbstractButton::clicked, this, [this, section] { emit sectionChosen(section); });
        // Indexed by the section's enumerator value, which is how setSelected finds every row.
        m_rows[static_cast<std::size_t>(section)] = row;
        column->addWidget(row);
    }
    column->addStretch(1);

    auto* pill = new QHBoxLayout();
    pill->setContentsMargins(16, 0, 16, 12);
    pill->addWidget(new StatusPill(server, this));
    pill->addStretch(1);
    column->addLayout(pill);

    auto* foot = new QHBoxLayout();
    foot->setContentsMargins(16, 0, 16, 16);
    auto* settingsButton = new SettingsButton(this);
    settingsButton->setObjectName(QStringLiteral("openSettings"));
    // An empty openSettings makes the button do nothing.
    connect(settingsButton, &QAbstractButton::clicked, this, [openSettings = std::move(openSettings)] {
        if (openSettings) openSettings();
    });
    foot->addWidget(settingsButton);
    foot->addStretch(1);
    column->addLayout(foot);
}

void Navigator::setSelected(app::AppSection section) {
    // Every row is updated: true for each row whose section matches, false for the rest.
    for (NavigatorRow* row : m_rows) row->setSelectedRow(row->section() == section);
}

void Navigator::paintEvent(QPaintEvent*) {
    // No desktop blur behind windows here: the sidebar is the plain surface, so the secondary
    // surface of a hovered row still stands out against it.
    QPainter p(this);
    p.fillRect(rect(), VelmoColor::surface.resolve());
}

}  // namespace velmo::ui
