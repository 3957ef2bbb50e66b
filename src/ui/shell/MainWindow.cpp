#include "ui/shell/MainWindow.h"

#include "app/AppSettings.h"
#include "app/ServerController.h"
#include "ui/shell/CommandPalette.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/ScreenFactory.h"
#include "ui/theme/DeviceScale.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoMotion.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPropertyAnimation>
#include <QShowEvent>
#include <QVBoxLayout>

namespace velmo::ui {

namespace {

// A vertical line 0.5 px wide in the border colour, at the right edge of its one-pixel frame.
class VerticalHairline final : public QWidget {
public:
    explicit VerticalHairline(QWidget* parent) : QWidget(parent) { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const double w = hairlineWidth(p);
        p.fillRect(QRectF(width() - w, 0, w, height()), VelmoColor::border.resolve());
    }
};

// The detail pane: the background colour behind the shown screen.
class DetailPane final : public QWidget {
public:
    explicit DetailPane(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), VelmoColor::background.resolve());
    }
};

// Fades `widget` from `from` to `to` opacity; `done` runs at the end.
void fade(QWidget* widget, double from, double to, std::function<void()> done = {}) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(from);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setDuration(VelmoMotion::state.durationMs);
    animation->setEasingCurve(VelmoMotion::state.curve);
    animation->setStartValue(from);
    animation->setEndValue(to);
    QObject::connect(animation, &QPropertyAnimation::finished, widget, [widget, done = std::move(done)] {
        // Drawn through an offscreen buffer while the effect is set: drop it once settled.
        widget->setGraphicsEffect(nullptr);
        if (done) done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

MainWindow::MainWindow(ScreenContext context, AppCommands::Hooks hooks, QWidget* parent)
    : QMainWindow(parent), m_context(std::move(context)), m_hooks(hooks) {
    setWindowTitle(QStringLiteral("Velmo Router"));

    m_content = new QWidget(this);
    m_content->setMinimumSize(kMinimumWidth, kMinimumHeight);
    m_content->installEventFilter(this);
    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_navigator = new Navigator(m_context.server, m_context.openSettings, m_content);
    row->addWidget(m_navigator);
    row->addWidget(new VerticalHairline(m_content));
    m_detail = new DetailPane(m_content);
    row->addWidget(m_detail, 1);
    setCentralWidget(m_content);

    m_commands = new AppCommands(*this, m_context.server, m_context.settings, std::move(hooks));

    auto* paletteKey = new QAction(this);
    paletteKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    connect(paletteKey, &QAction::triggered, this, &MainWindow::togglePalette);
    addAction(paletteKey);

    connect(m_navigator, &Navigator::sectionChosen, this, [this](app::AppSection section) {
        const auto raw = app::rawValue(section);
        m_context.settings.setSelectedSection(
            QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
    });
    connect(&m_context.settings, &app::AppSettings::changed, this, [this](const QString& key) {
        if (key == QLatin1String(app::AppSettings::kSelectedSection)) showStoredSection();
    });

    m_section = app::appSectionFromStoredValue(m_context.settings.selectedSection().toStdString());
    m_navigator->setSelected(m_section);
    m_screen = makeScreen(m_section, m_context, m_detail);
    m_detail->layout()->addWidget(m_screen);
    // The window opens with the keyboard in the screen, not on the first sidebar row.
    m_screen->setFocus(Qt::OtherFocusReason);

    // The default size is the content's; the menu bar comes on top.
    resize(kDefaultWidth, kDefaultHeight + menuBar()->sizeHint().height());
}

MainWindow::~MainWindow() = default;

void MainWindow::showStoredSection() {
    const app::AppSection section =
        app::appSectionFromStoredValue(m_context.settings.selectedSection().toStdString());
    if (section == m_section && m_screen) return;
    m_section = section;
    m_navigator->setSelected(section);
    // The old screen may be the sender of the change (a button of its own): it goes once control
    // has returned to the event loop.
    QWidget* old = m_screen;
    m_screen = makeScreen(section, m_context, m_detail);
    m_detail->layout()->addWidget(m_screen);
    m_screen->show();
    if (old) {
        // Keyboard focus inside the old screen moves to the new one, not along the focus chain
        // (which would land on a sidebar row).
        QWidget* focus = QApplication::focusWidget();
        if (focus && (focus == old || old->isAncestorOf(focus))) m_screen->setFocus(Qt::OtherFocusReason);
        m_detail->layout()->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    if (m_palette) m_palette->raise();
}

bool MainWindow::paletteShown() const {
    return m_palette != nullptr;
}

CommandPalette* MainWindow::palette() const {
    return m_palette.data();
}

void MainWindow::togglePalette() {
    if (m_palette)
        closePalette();
    else
        openPalette();
}

void MainWindow::openPalette() {
    m_palette =
        new CommandPalette(m_context.server, m_context.catalog, m_context.settings, m_hooks.copy, m_content);
    connect(m_palette, &CommandPalette::closeRequested, this, &MainWindow::closePalette);
    connect(m_palette, &CommandPalette::toggleRequested, this, &MainWindow::togglePalette);
    // The palette changes height with its rows; it stays centred, 90 px below the top edge.
    m_palette->installEventFilter(this);
    placePalette();
    m_palette->show();
    m_palette->raise();
    m_palette->field().setFocus(Qt::ShortcutFocusReason);
    if (isVisible()) fade(m_palette, 0.0, 1.0);
}

void MainWindow::closePalette() {
    if (!m_palette) return;
    CommandPalette* leaving = m_palette;
    m_palette = nullptr;
    leaving->removeEventFilter(this);
    if (m_screen) m_screen->setFocus(Qt::OtherFocusReason);
    leaving->setEnabled(false);  // no more keys or clicks while it fades out
    fade(leaving, 1.0, 0.0, [leaving] { leaving->deleteLater(); });
}

void MainWindow::placePalette() {
    if (!m_palette) return;
    const int x = (m_content->width() - m_palette->width()) / 2;
    m_palette->move(x, kPaletteTop - CommandPalette::kShadowMargin);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) emit appeared();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_content && event->type() == QEvent::Resize) ||
        (watched == m_palette && event->type() == QEvent::Resize))
        placePalette();
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace velmo::ui
