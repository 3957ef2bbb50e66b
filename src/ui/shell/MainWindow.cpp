#include "ui/shell/MainWindow.h"

#include "app/AppSettings.h"
#include "app/ServerController.h"
#include "ui/components/TextSize.h"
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
#include <QPixmap>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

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

// The palette entering or leaving: a snapshot of it drawn with opacity `progress` and scaled from
// 98 % (progress 0) to 100 % (progress 1) about the top centre of its panel. It takes no input; the
// real palette sits underneath, invisible until the entrance ends.
class PaletteTransition final : public QWidget {
public:
    PaletteTransition(QWidget* parent, const QRect& geometry, QPixmap snapshot, double from, double to,
                      std::function<void()> done)
        : QWidget(parent), m_snapshot(std::move(snapshot)), m_progress(from) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(geometry);
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(VelmoMotion::state.durationMs);
        animation->setEasingCurve(VelmoMotion::state.curve);
        animation->setStartValue(from);
        animation->setEndValue(to);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_progress = v.toDouble();
            update();
        });
        connect(animation, &QVariantAnimation::finished, this, [this, done = std::move(done)] {
            if (done) done();
            deleteLater();
        });
        show();
        raise();
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(m_progress);
        const double scale = 0.98 + 0.02 * m_progress;
        const QPointF anchor(width() / 2.0, CommandPalette::kShadowMargin);
        p.translate(anchor);
        p.scale(scale, scale);
        p.translate(-anchor);
        p.drawPixmap(0, 0, m_snapshot);
    }

private:
    QPixmap m_snapshot;
    double m_progress;
};

}  // namespace

MainWindow::MainWindow(ScreenContext context, AppCommands::Hooks hooks, QWidget* parent)
    : QMainWindow(parent), m_context(std::move(context)), m_hooks(hooks) {
    setWindowTitle(QStringLiteral("Velmo Router"));

    m_content = new QWidget(this);
    // Wider with a larger text size, as every column of the screens is.
    followFont(m_content, [this] { m_content->setMinimumSize(scaledWidth(kMinimumWidth), kMinimumHeight); });
    m_content->installEventFilter(this);
    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_navigator = new Navigator(m_context.server, m_context.openSettings, m_content);
    m_navigator->setObjectName(QStringLiteral("navigator"));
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
        m_context.settings.setSelectedSection(QString::fromUtf8(app::rawValue(section)));
    });
    connect(&m_context.settings, &app::AppSettings::changed, this, [this](app::AppSettings::Key key) {
        if (key == app::AppSettings::Key::selectedSection) showStoredSection();
    });

    m_section = app::appSectionFromStoredValue(m_context.settings.selectedSection().toStdString());
    m_navigator->setSelected(m_section);
    m_screen = makeScreen(m_section, m_context, m_detail);
    m_screen->setObjectName(QStringLiteral("screen"));
    m_detail->layout()->addWidget(m_screen);
    // The window opens with the keyboard in the screen, not on the first sidebar row.
    focusScreen();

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
    m_screen->setObjectName(QStringLiteral("screen"));
    m_detail->layout()->addWidget(m_screen);
    m_screen->show();
    if (old) {
        // Keyboard focus inside the old screen moves to the new one, not along the focus chain
        // (which would land on a sidebar row).
        QWidget* focus = QApplication::focusWidget();
        if (focus && (focus == old || old->isAncestorOf(focus))) focusScreen();
        m_detail->layout()->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    if (m_palette) m_palette->raise();
}

bool MainWindow::paletteShown() const {
    return m_palette != nullptr;
}

void MainWindow::focusScreen() {
    // A screen that chose a field of its own (its first input, say) keeps that choice.
    QWidget* target = m_screen->focusWidget() ? m_screen->focusWidget() : m_screen;
    target->setFocus(Qt::OtherFocusReason);
}

void MainWindow::togglePalette() {
    if (m_palette)
        closePalette();
    else
        openPalette();
}

void MainWindow::openPalette() {
    delete m_transition.data();  // an exit still playing
    m_palette =
        new CommandPalette(m_context.server, m_context.catalog, m_context.settings, m_hooks.copy, m_content);
    m_palette->setObjectName(QStringLiteral("commandPalette"));
    connect(m_palette, &CommandPalette::closeRequested, this, &MainWindow::closePalette);
    connect(m_palette, &CommandPalette::toggleRequested, this, &MainWindow::togglePalette);
    // The palette changes height with its rows; it stays centred, 90 px below the top edge.
    m_palette->installEventFilter(this);
    placePalette();
    m_palette->show();
    m_palette->raise();
    m_palette->field().setFocus(Qt::ShortcutFocusReason);
    if (isVisible()) {
        const QPixmap snapshot = m_palette->grab();
        // Invisible (but focused and typing) until the entrance has played over it.
        auto* hidden = new QGraphicsOpacityEffect(m_palette);
        hidden->setOpacity(0);
        m_palette->setGraphicsEffect(hidden);
        QPointer<CommandPalette> entering = m_palette;
        m_transition =
            new PaletteTransition(m_content, m_palette->geometry(), snapshot, 0.0, 1.0, [entering] {
                if (entering) entering->setGraphicsEffect(nullptr);
            });
    }
}

void MainWindow::closePalette() {
    if (!m_palette) return;
    CommandPalette* leaving = m_palette;
    m_palette = nullptr;
    leaving->removeEventFilter(this);
    if (m_screen) focusScreen();
    if (m_transition) {
        // Closed while still entering: it simply goes.
        delete m_transition.data();
    } else if (isVisible()) {
        m_transition = new PaletteTransition(m_content, leaving->geometry(), leaving->grab(), 1.0, 0.0, {});
    }
    leaving->hide();
    leaving->deleteLater();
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
