/*
 * Builds the Dashboard card that controls the local gateway and keeps every control in step with
 * the server controller. The constructor lays out the status row, the settings row, the two
 * notices and the endpoint block. It then wires the controls and calls refresh, which reads the
 * controller, the local keys and the snippet choice and sets every widget from them. User actions
 * go straight to the controller, and its stateChanged signal, keysChanged and the port or bind
 * setting changes all come back through refresh. StatusDot and StartStopButton blend colours with
 * a Transition, and Reveal grows or shrinks the endpoint block's height as the server starts and
 * stops.
 */
#include "ui/dashboard/ServerCard.h"

#include "app/AppSettings.h"
#include "app/EndpointText.h"
#include "app/LocalKeysStore.h"
#include "app/NumberFormat.h"
#include "app/ServerController.h"
#include "ui/components/CopyButton.h"
#include "ui/components/CopyField.h"
#include "ui/components/SegmentedControl.h"
#include "ui/components/SidewaysScroll.h"
#include "ui/components/SymbolView.h"
#include "ui/components/TextSize.h"
#include "ui/components/TokenLabel.h"
#include "ui/components/VelmoCard.h"
#include "ui/components/VelmoHairline.h"
#include "ui/icons/SystemSymbol.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/Transition.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"
#include "ui/theme/VelmoMotion.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace velmo::ui {

using State = app::ServerController::State;

namespace {

// Only the running kind counts, so the port, the bind picker and the endpoint follow this while
// the server is still starting.
bool isRunning(const State& s) {
    return s.kind == State::Kind::running;
}
// Starting counts as active, so the button already offers Stop while the port is being bound.
bool isActive(const State& s) {
    return s.kind == State::Kind::running || s.kind == State::Kind::starting;
}

DynamicColor stateColor(const State& s) {
    switch (s.kind) {
        case State::Kind::running:
            return VelmoColor::success;
        case State::Kind::failed:
            return VelmoColor::danger;
        case State::Kind::starting:
            return VelmoColor::warning;
        case State::Kind::stopped:
            return VelmoColor::textTertiary;
    }
    // Reached only for a kind outside the four enumerators; it falls back to the stopped colour.
    return VelmoColor::textTertiary;
}

// A symbol and a text in one colour, as one line.
QWidget* symbolLabel(const QString& symbol, TokenLabel* text, DynamicColor color, QWidget* parent) {
    // The text is reparented into the line and given stretch 1, while the symbol stays top-aligned
    // so it sits by the first line when the text wraps.
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView(symbol, 13, color, SymbolWeight::regular, line), 0, Qt::AlignTop);
    text->setParent(line);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    return line;
}

// Fills `box` with a rounded rectangle (radius 10) in the secondary surface colour.
void paintSecondaryBox(QWidget* box) {
    // Opens a QPainter on the widget, so callers must only use this from their own paintEvent.
    QPainter painter(box);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(box->rect()), 10, 10);
    painter.fillPath(path, VelmoColor::surfaceSecondary.resolve());
}

// The inner margin of the snippet's box, on every side.
constexpr int kCodeMargin = 12;

// The rounded box behind the snippet text; the text's thin scroll bar runs in its bottom margin.
class CodeBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Paints only the box; the scroll area and copy button are child widgets drawn over it.
    void paintEvent(QPaintEvent*) override { paintSecondaryBox(this); }
};

// The port field: monospaced digits on a rounded box in the secondary surface colour.
class PortField final : public QLineEdit {
public:
    // With the frame off and a transparent Base, QLineEdit draws no background of its own, which
    // would otherwise cover the box painted first.
    explicit PortField(QWidget* parent) : QLineEdit(parent) {
        setFrame(false);
        QPalette p = palette();
        p.setColor(QPalette::Base, Qt::transparent);
        setPalette(p);
    }

protected:
    // The box is painted before the line edit's own paint, so the text and cursor land on top of
    // it.
    void paintEvent(QPaintEvent* event) override {
        paintSecondaryBox(this);
        QLineEdit::paintEvent(event);
    }
};

}  // namespace

// A 12 px dot in the state colour with a 4 px ring of the same colour at 25 % opacity over it; a
// new colour fades in over the old one.
class ServerCard::StatusDot final : public QWidget {
public:
    // 16 × 16 fits the 12 px dot at (2, 2) plus its 4 px ring, whose pen straddles the edge by 2
    // px: 2 − 2 = 0 and 14 + 2 = 16.
    explicit StatusDot(QWidget* parent) : QWidget(parent), m_fade(new Transition(this)) {
        m_fade->setObjectName(QStringLiteral("dotFade"));
        setFixedSize(16, 16);
    }
    // A repeated colour returns early so the fade does not restart, and m_from is taken before
    // m_color changes, so a change in mid-fade starts from the blend now on screen.
    void setColor(DynamicColor color) {
        if (color == m_color) return;
        m_from = shownColor();
        m_color = color;
        m_fade->run(VelmoMotion::state);
    }
    QColor shownColor() const {
        const QColor to = m_color.resolve();
        // While the fade runs, the colour is mixed from the old one towards the target by the
        // fade's progress; otherwise it is the target alone.
        return m_fade->isRunning() ? mixColors(m_from, to, m_fade->progress()) : to;
    }

protected:
    // Fills the dot, then strokes the same ellipse with a 25 % alpha pen, so half the ring
    // overlays the dot's edge and half lies outside it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF dot(2, 2, 12, 12);
        const QColor color = shownColor();
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(dot);
        painter.setBrush(Qt::NoBrush);
        QColor ring = color;
        ring.setAlphaF(0.25f);
        painter.setPen(QPen(ring, 4));
        painter.drawEllipse(dot);
    }

private:
    DynamicColor m_color = VelmoColor::textTertiary;
    QColor m_from;
    Transition* m_fade;
};

// A 128 × 38 capsule, accent (graphite while running), with its symbol and title in the colour that
// reads best on that fill.
class ServerCard::StartStopButton final : public QAbstractButton {
public:
    // Takes focus only by Tab, not by click; the drop shadow's colour is reset on every paint to
    // match the fill.
    explicit StartStopButton(QWidget* parent) : QAbstractButton(parent), m_fade(new Transition(this)) {
        m_fade->setObjectName(QStringLiteral("fillFade"));
        setFixedSize(128, 38);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        m_shadow = new QGraphicsDropShadowEffect(this);
        m_shadow->setBlurRadius(10);
        m_shadow->setOffset(0, 3);
        setGraphicsEffect(m_shadow);
    }
    // The fill fades only when `running` flips, while the title and symbol follow `active`. For
    // example, stopped → starting keeps the accent fill but shows Stop, and starting → running
    // then fades the fill to graphite.
    void setLook(bool running, bool active) {
        if (running != m_running) {
            m_from = shownFill();
            m_running = running;
            m_fade->run(VelmoMotion::state);
        }
        setText(active ? QStringLiteral("Stop") : QStringLiteral("Start"));
        m_symbol = active ? QStringLiteral("stop.fill") : QStringLiteral("play.fill");
        update();
    }

    // Graphite while running, else the accent; after a change, on its way from the other.
    QColor shownFill() const {
        const QColor to = (m_running ? VelmoColor::graphite : VelmoColor::accent).resolve();
        return m_fade->isRunning() ? mixColors(m_from, to, m_fade->progress()) : to;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QColor fill = shownFill();
        QColor shadow = fill;
        // The shadow takes the fill's colour at 35 % alpha, so it follows the fade frame by frame.
        shadow.setAlphaF(0.35);
        m_shadow->setColor(shadow);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // While pressed, the capsule is drawn 15 % darker.
        painter.fillPath(capsule(QRectF(rect())), isDown() ? fill.darker(115) : fill);
        const QFont font = VelmoFont::system(14, QFont::Medium);
        const QFontMetricsF metrics(font);
        const double symbol = 11, gap = 7;
        // The symbol, gap and title are centred as one group. With a 30 px title, the group is 11
        // + 7 + 30 = 48 wide and starts at x = (128 − 48) / 2 = 40.
        const double width = symbol + gap + metrics.horizontalAdvance(text());
        const double x = (this->width() - width) / 2.0;
        const QColor ink = VelmoColor::textOn(fill);
        paintSystemSymbol(painter, m_symbol, QRectF(x, (height() - symbol) / 2.0, symbol, symbol), ink,
                          SymbolWeight::bold);
        painter.setPen(ink);
        painter.setFont(font);
        painter.drawText(QRectF(x + symbol + gap, 0, width, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         text());
        if (hasFocus()) {
            // Inside the capsule in the title's colour: an accent ring would vanish on the fill.
            painter.setPen(QPen(ink, 1.5));
            painter.setBrush(Qt::NoBrush);
            // The ring is inset 3 px on each side so it stays inside the capsule.
            painter.drawPath(capsule(QRectF(rect()).adjusted(3, 3, -3, -3)));
        }
    }

private:
    // Owned by the button through setGraphicsEffect; kept here so paintEvent can recolour it.
    QGraphicsDropShadowEffect* m_shadow;
    QString m_symbol = QStringLiteral("play.fill");
    bool m_running = false;
    QColor m_from;
    Transition* m_fade;
};

// Holds one block that comes and goes with the server's running condition: it shows or hides the
// block at once (for the keyboard and screen readers), while its own height moves between nothing
// and the block's height plus `gap` above it, the block fading in or, painted from a snapshot,
// out. Hidden once the block is gone, so the layout gives it no space.
class ServerCard::Reveal final : public QWidget {
public:
    // Takes ownership of the content, and uses a fixed vertical policy so the layout gives it
    // exactly the animated sizeHint height. Each animation step updates the fade-in opacity (only
    // while an opacity effect is installed) and asks for new geometry, and the end of the move
    // calls settle.
    Reveal(QWidget* content, int gap, QWidget* parent)
        : QWidget(parent), m_content(content), m_gap(gap), m_move(new Transition(this)) {
        m_move->setObjectName(QStringLiteral("revealMove"));
        content->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        connect(m_move, &QVariantAnimation::valueChanged, this, [this] {
            if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_content->graphicsEffect()))
                fade->setOpacity(m_move->progress());
            updateGeometry();
        });
        connect(m_move, &QAbstractAnimation::finished, this, &Reveal::settle);
    }

    // Repeated calls with the same value do nothing; otherwise the content's visibility changes at
    // once and only the box's height animates.
    void setShown(bool shown) {
        if (shown == m_shown) return;
        m_shown = shown;
        // A snapshot is taken only when the box is on screen; a hidden box has nothing to fade
        // out.
        if (!shown && isVisible()) {
            // The block alone, over whatever the card paints behind it.
            const qreal scale = devicePixelRatioF();
            // The pixmap is sized in device pixels and tagged with the ratio so the snapshot stays
            // sharp on high-density screens.
            m_leaving = QPixmap(m_content->size() * scale);
            m_leaving.setDevicePixelRatio(scale);
            m_leaving.fill(Qt::transparent);
            // Rendered with DrawChildren only, so the pixmap holds the block over transparency
            // rather than its background.
            m_content->render(&m_leaving, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        m_content->setVisible(shown);
        if (shown) {
            // The box must be visible before it can grow, since settle hides it after a hide.
            setVisible(true);
            // Fades in with the move; the effect goes when the move ends.
            auto* fade = new QGraphicsOpacityEffect(m_content);
            fade->setOpacity(0);
            m_content->setGraphicsEffect(fade);
        }
        m_move->run(VelmoMotion::state);
        // When the move does not run after being started, the box settles at once instead of
        // waiting for a finished signal.
        if (!m_move->isRunning()) settle();
        updateGeometry();
    }

    // The height is the gap plus the content's height, scaled by the move. With a 16 px gap and
    // 120 px content, that is 136 when shown, 68 halfway, and 0 when gone.
    QSize sizeHint() const override {
        const QSize content = m_content->sizeHint();
        return {content.width(), shownPart(m_gap + content.height())};
    }
    // The minimum height equals the animated hint, so the layout cannot keep the box taller than
    // the move allows.
    QSize minimumSizeHint() const override {
        return {m_content->minimumSizeHint().width(), sizeHint().height()};
    }
    bool hasHeightForWidth() const override { return m_content->hasHeightForWidth(); }
    // Forwards to the content for wrapping text and adds the same gap and scaling as sizeHint.
    int heightForWidth(int width) const override {
        return shownPart(m_gap + m_content->heightForWidth(width));
    }

protected:
    bool event(QEvent* event) override {
        // The block's size changed (a longer snippet, another font): take its new height.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            // The content is re-placed at once so its new height applies without waiting for a
            // resize.
            placeContent();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        // The content always gets its full height, below the gap; while the box is shorter, Qt
        // clips the child to the box's bounds.
        placeContent();
        QWidget::resizeEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        // Paints only while a leaving snapshot exists; otherwise the content widget draws itself.
        if (m_leaving.isNull()) return;
        QPainter painter(this);
        // The snapshot fades out as the move advances and is drawn at the gap offset, where the
        // content sat.
        painter.setOpacity(1 - m_move->progress());
        painter.drawPixmap(0, m_gap, m_leaving);
    }

private:
    // `full` scaled by how far the block is in: all of it once shown, none once gone.
    int shownPart(int full) const {
        const double t = m_move->progress();
        // Shown blocks grow with progress and hidden ones shrink with 1 − progress; lround rounds
        // to whole pixels.
        return static_cast<int>(std::lround(full * (m_shown ? t : 1 - t)));
    }
    int contentHeight() const {
        // Width-dependent content gets its height for the box's current width, so wrapped text
        // fits.
        return m_content->hasHeightForWidth() ? m_content->heightForWidth(width())
                                              : m_content->sizeHint().height();
    }
    void placeContent() { m_content->setGeometry(0, m_gap, width(), contentHeight()); }
    // The move is over: the block in place, or gone with its box.
    void settle() {
        // Removing the effect makes Qt delete the one installed, so the content paints at full
        // opacity with no effect in the way.
        m_content->setGraphicsEffect(nullptr);
        m_leaving = QPixmap();
        // Reads the latest m_shown, so a box shown again during a move stays visible.
        if (!m_shown) setVisible(false);
        updateGeometry();
        update();
    }

    QWidget* m_content;
    int m_gap;
    // Starts shown with the content visible; the constructor's first refresh hides it if the
    // server is not running.
    bool m_shown = true;
    QPixmap m_leaving;  // the block as it was when it went, painted while it leaves
    Transition* m_move;
};

// The widgets are built first, then connected, then refresh runs, because refresh touches every
// widget created by the build helpers.
ServerCard::ServerCard(app::ServerController& server, app::LocalKeysStore& localKeys,
                       app::AppSettings& settings, QWidget* parent)
    : QWidget(parent), m_server(server), m_localKeys(localKeys) {
    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(20, 20, 20, 20);
    card->setSpacing(0);
    auto* column = new QVBoxLayout;
    column->setSpacing(16);
    column->addLayout(buildStatusRow());
    column->addWidget(new VelmoHairline(this));
    column->addLayout(buildSettingsRow());
    buildNotices(*column);
    card->addLayout(column);
    // The endpoint block keeps the column's spacing above it inside its box, which grows from nothing.
    m_endpointReveal = new Reveal(buildEndpoint(), column->spacing(), this);
    // The endpoint box is added outside the spaced column, so when it shrinks to nothing no column
    // spacing is left below the notices.
    card->addWidget(m_endpointReveal);
    velmoCard(this);
    connectControls(settings);
    refresh();
}

// Returns a parentless layout that the constructor adopts with addLayout; the stretch pushes the
// button to the right edge.
QLayout* ServerCard::buildStatusRow() {
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    auto* block = new QHBoxLayout;
    block->setSpacing(12);
    m_dot = new StatusDot(this);
    block->addWidget(m_dot, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_title = new TokenLabel({}, VelmoFont::heading(), VelmoColor::textPrimary, this);
    m_detail = new TokenLabel({}, VelmoFont::caption(), VelmoColor::textSecondary, this);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    block->addLayout(texts);
    row->addLayout(block);
    row->addStretch(1);
    m_button = new StartStopButton(this);
    m_button->setObjectName(QStringLiteral("startStop"));
    row->addWidget(m_button);
    return row;
}

QLayout* ServerCard::buildSettingsRow() {
    auto* row = new QHBoxLayout;
    row->setSpacing(20);
    auto* portColumn = new QVBoxLayout;
    portColumn->setSpacing(4);
    portColumn->addWidget(TokenLabel::caption(QStringLiteral("PORT"), this));
    m_port = new PortField(this);
    // The placeholder also serves as the accessible description, so screen readers hear the same
    // default port shown in the empty field.
    m_port->setPlaceholderText(QStringLiteral("8787"));
    m_port->setAccessibleName(QStringLiteral("Port"));
    m_port->setAccessibleDescription(m_port->placeholderText());
    m_port->setFont(VelmoFont::monospaced(13, QFont::Medium));
    setScaledFixedWidth(m_port, 64);
    m_port->setTextMargins(8, 5, 8, 5);
    m_port->setObjectName(QStringLiteral("dashboardPortField"));
    portColumn->addWidget(m_port);
    row->addLayout(portColumn);
    auto* bindColumn = new QVBoxLayout;
    bindColumn->setSpacing(4);
    bindColumn->addWidget(TokenLabel::caption(QStringLiteral("BIND"), this));
    m_bind = new QComboBox(this);
    m_bind->setObjectName(QStringLiteral("bind"));
    m_bind->setAccessibleName(QStringLiteral("Bind"));
    // Index 0 is localhost and index 1 is LAN; connectControls and refresh both map the bind
    // setting to these two indices.
    m_bind->addItems({QStringLiteral("Localhost only"), QStringLiteral("LAN (requires local key)")});
    setScaledFixedWidth(m_bind, 200);
    bindColumn->addWidget(m_bind);
    row->addLayout(bindColumn);
    row->addStretch(1);
    // The port field is taller than the picker: both columns hang from the top so that their
    // captions and fields start on one line.
    row->setAlignment(portColumn, Qt::AlignTop);
    row->setAlignment(bindColumn, Qt::AlignTop);
    return row;
}

// Both notices are added hidden-agnostic; refresh sets their visibility from the controller and
// the keys store.
void ServerCard::buildNotices(QVBoxLayout& column) {
    m_warning =
        symbolLabel(QStringLiteral("exclamationmark.triangle"),
                    new TokenLabel(QStringLiteral("LAN exposure requires at least one enabled local API key "
                                                  "\u2014 create one in Keys."),
                                   VelmoFont::caption(), VelmoColor::warning),
                    VelmoColor::warning, this);
    column.addWidget(m_warning);
    // Created without a parent; symbolLabel reparents it into the failure line.
    m_failureText = new TokenLabel({}, VelmoFont::system(13), VelmoColor::danger);
    m_failureText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_failure = symbolLabel(QStringLiteral("xmark.octagon"), m_failureText, VelmoColor::danger, this);
    column.addWidget(m_failure);
}

// Returns m_endpoint for the constructor to hand to a Reveal, which reparents it.
QWidget* ServerCard::buildEndpoint() {
    m_endpoint = new QWidget(this);
    auto* column = new QVBoxLayout(m_endpoint);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(TokenLabel::caption(QStringLiteral("ENDPOINT"), m_endpoint));
    auto* row = new QHBoxLayout;
    m_endpointField = new CopyField({}, std::nullopt, 13, m_endpoint);
    row->addWidget(m_endpointField, 0, Qt::AlignVCenter);
    row->addStretch(1);
    QStringList titles;
    // The segment order fixes the indices 0, 1 and 2, which the picker's handler casts straight
    // back to Snippet, so this order must match the enum's values.
    for (auto s :
         {DashboardText::Snippet::curl, DashboardText::Snippet::python, DashboardText::Snippet::javascript})
        titles << DashboardText::rawValue(s);
    m_snippetPicker = new SegmentedControl(titles, m_endpoint);
    m_snippetPicker->setObjectName(QStringLiteral("snippet"));
    setScaledFixedWidth(m_snippetPicker, 220);
    m_snippetPicker->setAccessibleName(QStringLiteral("Snippet language"));
    row->addWidget(m_snippetPicker, 0, Qt::AlignVCenter);
    column->addLayout(row);
    // The box holds the scrolling snippet and its copy button side by side, both top-aligned
    // inside the code margin.
    auto* box = new CodeBox(m_endpoint);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(kCodeMargin, kCodeMargin, kCodeMargin, kCodeMargin);
    m_code = new TokenLabel({}, VelmoFont::monospaced(11), VelmoColor::textSecondary, box);
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_code->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Long lines scroll sideways (as in the Docs screen's code cards) rather than being cut at the
    // card's edge.
    auto* codeScroll = new SidewaysScroll(m_code, VelmoColor::surfaceSecondary, box);
    codeScroll->setAccessibleName(QStringLiteral("Snippet"));
    codeScroll->positionBar()->setObjectName(QStringLiteral("snippetScrollBar"));
    codeScroll->positionBar()->setAccessibleName(QStringLiteral("Snippet"));
    m_codeScroll = codeScroll;
    boxRow->addWidget(m_codeScroll, 1, Qt::AlignTop);
    m_codeCopy = new CopyButton({}, box);
    boxRow->addWidget(m_codeCopy, 0, Qt::AlignTop);
    column->addWidget(box);
    return m_endpoint;
}

void ServerCard::connectControls(app::AppSettings& settings) {
    // The button sends no start or stop of its own; the controller decides, and the look changes
    // only when stateChanged calls refresh.
    connect(m_button, &QAbstractButton::clicked, this, [this] { m_server.toggle(); });
    connect(m_port, &QLineEdit::editingFinished, this, &ServerCard::commitPort);
    // `activated` fires only on user choice, so refresh's setCurrentIndex does not loop back into
    // the controller.
    connect(m_bind, &QComboBox::activated, this, [this](int index) { m_server.setBindLAN(index == 1); });
    connect(m_snippetPicker, &SegmentedControl::currentChanged, this, [this](int index) {
        m_snippet = static_cast<DashboardText::Snippet>(index);
        refresh();
    });
    connect(&m_server, &app::ServerController::stateChanged, this, &ServerCard::refresh);
    connect(&m_localKeys, &app::LocalKeysStore::keysChanged, this, &ServerCard::refresh);
    // Other settings keys are ignored; only the port and bind changes affect what the card shows.
    connect(&settings, &app::AppSettings::changed, this, [this](app::AppSettings::Key key) {
        if (key == app::AppSettings::Key::serverPort || key == app::AppSettings::Key::bindLAN) refresh();
    });
}

// Surrounding spaces are trimmed before parsing, so " 9000 " becomes 9000. The controller is
// called only when the value parses and differs from the stored port.
void ServerCard::commitPort() {
    bool ok = false;
    const qlonglong value = m_port->text().trimmed().toLongLong(&ok);
    if (ok && value != m_server.port()) m_server.setPort(value);
    refresh();  // text that is not a number goes back to the stored setting
}

// Each call sets every control from the controller's current values, so it can run any number of
// times in any order of signals.
void ServerCard::refresh() {
    const State& state = m_server.state();
    m_dot->setColor(stateColor(state));
    switch (state.kind) {
        case State::Kind::running:
            // The title uses the port recorded in the running state rather than the stored
            // setting.
            m_title->setText(QStringLiteral("Running on :") + app::formatInteger(state.port));
            m_detail->setText(m_server.bindLAN() ? QStringLiteral("Serving on the local network")
                                                 : QStringLiteral("Serving on localhost only"));
            break;
        case State::Kind::failed:
            m_title->setText(QStringLiteral("Failed to start"));
            m_detail->setText(QStringLiteral("See the error below"));
            break;
        case State::Kind::starting:
            m_title->setText(QStringLiteral("Starting\u2026"));
            m_detail->setText(QStringLiteral("Binding the port"));
            break;
        case State::Kind::stopped:
            m_title->setText(QStringLiteral("Stopped"));
            m_detail->setText(QStringLiteral("The gateway is offline"));
            break;
    }
    m_button->setLook(isRunning(state), isActive(state));

    // The port text is not overwritten while the field has focus, so typing is not replaced by a
    // refresh mid-edit.
    if (!m_port->hasFocus()) m_port->setText(app::formatInteger(m_server.port()));
    // The port and bind settings can be edited only while the server is not running; while
    // starting they stay enabled.
    m_port->setEnabled(!isRunning(state));
    m_bind->setCurrentIndex(m_server.bindLAN() ? 1 : 0);
    m_bind->setEnabled(!isRunning(state));

    // The warning appears only for a LAN bind with no enabled local key, and it disappears as soon
    // as a key is enabled via keysChanged.
    m_warning->setVisible(m_server.bindLAN() && !m_localKeys.hasEnabledKey());
    const bool failed = state.kind == State::Kind::failed;
    // The message is cleared when not failed, so failureText never returns a stale error.
    m_failureText->setText(failed ? QString::fromStdString(state.message) : QString());
    m_failure->setVisible(failed);

    m_endpointReveal->setShown(isRunning(state));
    // While running, the port actually bound: the setting may already name the next start's.
    const QString endpoint = app::endpointText(m_server.endpointPort());
    m_endpointField->setValue(endpoint);
    const QString code = DashboardText::code(m_snippet, endpoint);
    m_code->setText(code);
    // The label's text changed width, so the sideways scroll is asked to recompute its size.
    m_codeScroll->updateGeometry();
    m_codeCopy->setValue(code);
    // Keeps the picker on the stored choice after any refresh.
    m_snippetPicker->setCurrentIndex(static_cast<int>(m_snippet));
}

QString ServerCard::titleText() const {
    return m_title->text();
}
QString ServerCard::detailText() const {
    return m_detail->text();
}
QString ServerCard::buttonText() const {
    return m_button->text();
}
bool ServerCard::showsLANWarning() const {
    // `isHidden` reflects the explicit hide state, so the answer is correct even while the card
    // itself is not on screen.
    return !m_warning->isHidden();
}
QString ServerCard::failureText() const {
    return m_failure->isHidden() ? QString() : m_failureText->text();
}
bool ServerCard::showsEndpoint() const {
    // Reveal sets the block's visibility at once, so this turns true or false immediately, while
    // the box's height is still moving.
    return !m_endpoint->isHidden();
}
QString ServerCard::endpointText() const {
    return m_endpointField->value();
}
QString ServerCard::snippetText() const {
    return m_code->text();
}

}  // namespace velmo::ui
