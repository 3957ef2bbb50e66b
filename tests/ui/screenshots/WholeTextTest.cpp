// Every window, screen and sheet of the screenshot scenes, at every text size from the smallest to
// the largest, in the scene's size and in the narrowest a screen gets: every text a widget or an
// item delegate paints shows whole, or shortened with "…" where the widget shortens on purpose, no
// number is ever shortened, and every control lies where a person can reach it.
#include "app/AppEnvironment.h"
#include "app/AppearanceStore.h"
#include "app/RouterConfigStore.h"
#include "core/Appearance.h"
#include "ui/components/ElidedComboBox.h"
#include "ui/components/TextSize.h"
#include "ui/models/AliasEditor.h"
#include "ui/models/ChainEditor.h"
#include "ui/screenshots/Scenes.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Navigator.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/TextRecorder.h"
#include "ui/theme/Theme.h"
#include "ui/theme/Transition.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTextDocumentFragment>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using velmo::screenshots::Scene;
using velmo::screenshots::scenes;

class NoDesktop final : public velmo::ui::ColorSchemeSource {
public:
    std::optional<Scheme> colorScheme() const override { return std::nullopt; }
};

// The texts a standard widget was given, as plain text: Qt shortens these silently when they do
// not fit, so a painted "…" that is not part of one of them is a text cut, not one shortened on
// purpose.
QStringList givenTexts(const QWidget& w) {
    QStringList texts;
    if (const auto* label = qobject_cast<const QLabel*>(&w)) {
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        texts << (rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text());
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) texts << button->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(&w))
        texts << edit->text() << edit->placeholderText();
    if (const auto* combo = qobject_cast<const QComboBox*>(&w)) texts << combo->currentText();
    if (const auto* combo = qobject_cast<const velmo::ui::ElidedComboBox*>(&w)) texts << combo->shownText();
    if (const auto* tabs = qobject_cast<const QTabBar*>(&w))
        for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
    return texts;
}

bool isStandardTextWidget(const QWidget& w) {
    return qobject_cast<const QLabel*>(&w) || qobject_cast<const QAbstractButton*>(&w) ||
           qobject_cast<const QLineEdit*>(&w) || qobject_cast<const QComboBox*>(&w) ||
           qobject_cast<const QTabBar*>(&w);
}

// A scroll area's viewport cuts what is scrolled out of it at its top and bottom; that is no fault.
bool isScrollViewport(const QWidget& w) {
    const auto* area =
        w.parentWidget() ? qobject_cast<const QAbstractScrollArea*>(w.parentWidget()) : nullptr;
    return area && area->viewport() == &w;
}

QString describe(const QWidget& w) {
    QString name = QString::fromLatin1(w.metaObject()->className());
    if (!w.objectName().isEmpty()) name += QStringLiteral(" \"") + w.objectName() + u'"';
    return name;
}

QString rect(const QRectF& r) {
    return QStringLiteral("(%1,%2 %3×%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The widgets `layout` places, its nested layouts' included.
void placedWidgets(const QLayout& layout, QList<QWidget*>& into) {
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (QWidget* w = item->widget()) into << w;
        if (const QLayout* nested = item->layout()) placedWidgets(*nested, into);
    }
}

// Widgets one layout places over each other: a layout given less room than its content needs.
QStringList overlapsIn(const QWidget& w, const QWidget& root) {
    QStringList faults;
    if (!w.layout()) return faults;
    QList<QWidget*> placed;
    placedWidgets(*w.layout(), placed);
    placed.removeIf([&](const QWidget* c) { return !c->isVisibleTo(&root) || c->geometry().isEmpty(); });
    for (qsizetype i = 0; i < placed.size(); ++i)
        for (qsizetype j = i + 1; j < placed.size(); ++j)
            if (placed[i]->geometry().intersects(placed[j]->geometry()))
                faults << describe(*placed[i]) + QStringLiteral(" and ") + describe(*placed[j]) +
                              QStringLiteral(" overlap in ") + describe(w);
    return faults;
}

// What a person clicks or tabs to: buttons (a tool button may take no focus), sliders and scroll
// bars, and every widget that takes focus with Tab (fields, pickers, lists, painted controls).
bool isControl(const QWidget& w) {
    return qobject_cast<const QAbstractButton*>(&w) || qobject_cast<const QAbstractSlider*>(&w) ||
           (w.focusPolicy() & Qt::TabFocus) != 0;
}

// Whether `area`'s scroll bar along one axis brings [`from`, `to`) of its viewport's coordinates
// into a viewport `extent` long: the span fits in it as it stands, or the bar shows and its range
// (pixels, as every scroll area that holds widgets counts) covers the span.
bool scrollsInto(int from, int to, int extent, const QScrollBar& bar, const QWidget& root) {
    if (from >= 0 && to <= extent) return true;
    if (!bar.isVisibleTo(&root) || bar.maximum() <= bar.minimum()) return false;
    return from + bar.value() - bar.minimum() >= 0 && to + bar.value() <= bar.maximum() + extent;
}

// A control pushed out of reach: outside its window, outside the widget that holds it (which cuts
// it off), or outside the visible part of its scroll area's viewport where no visible scroll bar
// brings it in.
QStringList reachIn(const QWidget& control, const QWidget& root) {
    QRect at = control.rect();
    if (at.isEmpty()) return {describe(control) + QStringLiteral(" has no room")};
    for (const QWidget* w = &control; w != &root && !w->isWindow(); w = w->parentWidget()) {
        at.translate(w->pos());
        const QWidget& holder = *w->parentWidget();
        const QRect room = holder.rect();
        if (room.contains(at)) continue;
        if (isScrollViewport(holder)) {
            const auto& area = *static_cast<const QAbstractScrollArea*>(holder.parentWidget());
            if (scrollsInto(at.left(), at.right() + 1, room.width(), *area.horizontalScrollBar(), root) &&
                scrollsInto(at.top(), at.bottom() + 1, room.height(), *area.verticalScrollBar(), root)) {
                at = room;  // scrolled into view, it shows where the viewport shows
                continue;
            }
        }
        return {describe(control) + QStringLiteral(" is out of reach: ") + rect(at) + QStringLiteral(" in ") +
                describe(holder) + QStringLiteral(" ") + rect(room)};
    }
    return {};
}

// The faults of `root` and every widget that shows with it, one line each.
QStringList faultsOf(QWidget& root) {
    QStringList faults;
    QList<QWidget*> widgets{&root};
    widgets += root.findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (w != &root && !w->isVisibleTo(&root)) continue;
        faults += overlapsIn(*w, root);
        if (w != &root && isControl(*w)) faults += reachIn(*w, root);
        const bool standard = isStandardTextWidget(*w);
        std::optional<QStringList> texts;  // measured only for a run with "…"
        for (const velmo::test::PaintedRun& run : velmo::test::paintedRuns(*w)) {
            velmo::test::PaintedRun checked = run;
            if (isScrollViewport(*w)) {
                checked.clip.setTop(std::min(checked.clip.top(), run.box.top()));
                checked.clip.setBottom(std::max(checked.clip.bottom(), run.box.bottom()));
            }
            const auto where = describe(*w) + QStringLiteral(": \"") + run.text + u'"';
            if (!velmo::test::showsWhole(checked))
                faults << where + QStringLiteral(" is cut: drawn at ") + rect(run.box) +
                              QStringLiteral(", shown in ") + rect(run.clip);
            if (velmo::test::cutsNumber(run.text)) faults << where + QStringLiteral(" shortens a number");
            if (standard && run.text.contains(u'\u2026')) {
                if (!texts) texts = givenTexts(*w);
                bool given = false;
                for (const QString& text : *texts) given = given || text.contains(run.text.trimmed());
                if (!given) faults << where + QStringLiteral(" is shortened");
            }
        }
    }
    return faults;
}

// The width a screen gets in the main window at its minimum size, beside the sidebar and its line.
int narrowestScreen() {
    return velmo::ui::scaledWidth(velmo::ui::MainWindow::kMinimumWidth) - velmo::ui::Navigator::kWidth - 1;
}

// One application environment and theme for the suite, at the default text size between tests.
class SceneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto root =
            std::filesystem::path(qEnvironmentVariable("XDG_DATA_HOME").toStdString()).parent_path();
        s_env = new velmo::app::AppEnvironment(
            velmo::core::PersistenceService(root / "whole-text" / "VelmoRouter"),
            [] { return velmo::Result<std::string, velmo::core::SecureKeyStore::VaultError>("whole-text"); },
            QString::fromStdString((root / "whole-text" / "VelmoRouter.conf").string()));
        s_theme = new velmo::ui::Theme(&s_env->appearance(), std::make_unique<NoDesktop>());
    }
    static void TearDownTestSuite() {
        s_env->appearance().setFontSize(velmo::core::kDefaultFontSize);
        delete s_theme;
        s_theme = nullptr;
        delete s_env;
        s_env = nullptr;
    }
    void TearDown() override { s_env->appearance().setFontSize(velmo::core::kDefaultFontSize); }

    // The faults of `scene` built at `built` points, then shown at `shown` points (the slider moved
    // while it shows), in `size` (a width of 0: the narrowest a screen gets at `built` points).
    static QStringList faults(const Scene& scene, double built, double shown, QSize size) {
        velmo::screenshots::SceneContext context{*s_env, velmo::ui::ScreenContext::from(*s_env, [] {})};
        s_env->appearance().setFontSize(built);
        std::unique_ptr<QWidget> widget(scene.build(context));
        widget->setAttribute(Qt::WA_DontShowOnScreen);
        if (size.width() == 0) size.setWidth(narrowestScreen());
        widget->resize(size);
        widget->show();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        if (shown != built) {
            s_env->appearance().setFontSize(shown);
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        }
        // A screen's own timer (the dashboard's refresh) may have changed a text during the last
        // round of events: its layout is brought up to date, and a value rolling to its new text
        // is at rest, before anything is measured (a roll paints the texts leaving and coming
        // partly outside their line on purpose).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (auto* transition : widget->findChildren<velmo::ui::Transition*>())
            if (transition->isRunning()) transition->finish();
        QStringList found;
        const QString at = QStringLiteral("%1 pt%2, %3×%4: ")
                               .arg(shown)
                               .arg(shown != built ? QStringLiteral(" (from %1 pt)").arg(built) : QString())
                               .arg(widget->width())
                               .arg(widget->height());
        for (const QString& fault : faultsOf(*widget)) found << at + fault;
        return found;
    }

    static velmo::app::AppEnvironment* s_env;
    static velmo::ui::Theme* s_theme;
};

velmo::app::AppEnvironment* SceneTest::s_env = nullptr;
velmo::ui::Theme* SceneTest::s_theme = nullptr;

class WholeText : public SceneTest, public ::testing::WithParamInterface<int> {};

TEST_P(WholeText, EveryTextShowsWholeAtEveryTextSize) {
    const Scene& scene = scenes()[static_cast<std::size_t>(GetParam())];
    QStringList found;
    for (const double points : {12.0, velmo::core::kDefaultFontSize, 14.0, 15.0, 16.0}) {
        found += faults(scene, points, points, scene.size);
        // A window keeps its minimum size; a screen shrinks to what the smallest window leaves it
        // (at 12 pt everything is narrower than at 13 pt: the default size covers it).
        if (points >= velmo::core::kDefaultFontSize)
            found += faults(scene, points, points, {0, scene.size.height()});
    }
    // The text size changed while the scene shows.
    found += faults(scene, velmo::core::kDefaultFontSize, 16.0, scene.size);
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

using Sheets = SceneTest;

// A sheet at its own size (nothing imposes a scene's): as tall as its content at its width at every
// text size, when the size changes while it shows, and when its list grows.
TEST_F(Sheets, TakeTheHeightTheirContentNeeds) {
    auto check = [](QDialog& sheet, const char* what) {
        SCOPED_TRACE(what);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(sheet.height(), sheet.layout()->totalHeightForWidth(sheet.width()));
        const QStringList found = faultsOf(sheet);
        EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
    };
    for (const double points : {12.0, velmo::core::kDefaultFontSize, 14.0, 15.0, 16.0}) {
        SCOPED_TRACE(points);
        s_env->appearance().setFontSize(points);
        (void)s_env->routerConfig().setAlias("fast", "openai/gpt-5.1");
        velmo::ui::AliasEditor aliases(s_env->routerConfig(), s_env->catalog());
        aliases.setAttribute(Qt::WA_DontShowOnScreen);
        aliases.show();
        check(aliases, "aliases");
        const int before = aliases.height();
        (void)s_env->routerConfig().setAlias("smart", "anthropic/claude-opus-5");
        check(aliases, "aliases, one more");
        EXPECT_GT(aliases.height(), before);
        velmo::ui::ChainEditor chain("openai/gpt-5.1", s_env->routerConfig(), s_env->catalog());
        chain.setAttribute(Qt::WA_DontShowOnScreen);
        chain.show();
        check(chain, "chain");
        if (points == velmo::core::kDefaultFontSize) {
            s_env->appearance().setFontSize(16);
            check(aliases, "aliases, text size changed");
            check(chain, "chain, text size changed");
        }
        (void)s_env->routerConfig().removeAlias("smart");
    }
}

// Whether a label stopped at with Tab has something to offer there: a link to open, or text to
// select with the keys (shown by its caret).
bool labelWorthAStop(const QLabel& label) {
    const Qt::TextInteractionFlags flags = label.textInteractionFlags();
    return (flags & Qt::TextSelectableByKeyboard) ||
           ((flags & Qt::LinksAccessibleByKeyboard) && label.text().contains(QLatin1String("href")));
}

// The Tab chain of a scene, walked from its first stop with the keyboard: every stop carries a
// name for a screen reader (a picker its own, not its current choice, which it reads too), shows with room of
// its own, is worth stopping at (a label only for a link or text to select) and shows the focus plainly
// (against the same place without it: a ring, a line, a link on the accent; text selectable with
// the keys by its caret); Tab always moves on, from link to link within a text; and every button or
// field that shows is one of the stops or inside one (a combo box's parts).
QStringList tabFaultsOf(QWidget& root) {
    QStringList faults;
    QApplication::setActiveWindow(&root);
    root.setAttribute(Qt::WA_KeyboardFocusChange);  // as after any Tab: rings show
    QWidget* first = root.nextInFocusChain();
    while (first != &root && !(first->isVisibleTo(&root) && first->isEnabled() &&
                               (first->focusPolicy() & Qt::TabFocus) == Qt::TabFocus))
        first = first->nextInFocusChain();
    if (first == &root) return faults;
    // The focus arrives from the keyboard, as after a Tab (a window that opened gave it to its
    // first control already, before any key).
    if (QWidget* opened = QApplication::focusWidget()) opened->clearFocus();
    first->setFocus(Qt::TabFocusReason);
    // What shows of `w` and a few pixels round it (a ring may lie outside it).
    const auto look = [&root](QWidget* w) {
        return root.grab(QRect(w->mapTo(&root, QPoint(0, 0)), w->size()).adjusted(-4, -4, 4, 4)).toImage();
    };
    // How much must change for the focus to show: a line as long as a ring round a 16-pixel mark
    // (a check box's, a slider's knob) at least; in a text, the link in focus.
    const auto focusShown = [](const QWidget* w, int changed) {
        return changed >= (qobject_cast<const QLabel*>(w) ? 20 : 64);
    };
    // What shows its focus by a caret alone: text selected with the keys, a field without a frame
    // (the command palette's).
    const auto caretOnly = [](const QWidget* w) {
        const auto* label = qobject_cast<const QLabel*>(w);
        const auto* field = qobject_cast<const QLineEdit*>(w);
        return (label && (label->textInteractionFlags() & Qt::TextSelectableByKeyboard)) ||
               (field && !field->hasFrame());
    };
    QList<QWidget*> stops;
    for (QWidget* at = QApplication::focusWidget(); at && !stops.contains(at) && stops.size() < 400;) {
        stops << at;
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(at);
        const QString name = node ? node->text(QAccessible::Name) : QString();
        if (name.isEmpty()) faults << describe(*at) + QStringLiteral(" has no name");
        if (auto* combo = qobject_cast<QComboBox*>(at)) {
            if (name == combo->currentText())
                faults << describe(*at) + QStringLiteral(" is read by its choice \"") + name + u'"';
            // The choice is read where AT-SPI carries it: the text, the list's one selected item.
            const velmo::test::ComboReading read = velmo::test::readCombo(*combo);
            const QStringList choice =
                combo->currentIndex() < 0 ? QStringList() : QStringList{combo->currentText()};
            if (read.text != combo->currentText() || read.selected != choice)
                faults << describe(*at) + QStringLiteral(" reads its choice as \"%1\" with [%2] selected")
                                              .arg(read.text, read.selected.join(QStringLiteral(", ")));
        }
        if (!at->isVisible() || at->rect().isEmpty())
            faults << describe(*at) + QStringLiteral(" does not show");
        const auto* label = qobject_cast<const QLabel*>(at);
        if (label && !labelWorthAStop(*label))
            faults << describe(*at) + QStringLiteral(" is a stop with nothing to do");
        // Measured against the same place with the focus nowhere.
        if (!caretOnly(at)) {
            const QImage focused = look(at);
            at->clearFocus();
            const int changed = velmo::test::visiblyChangedPixels(look(at), focused);
            if (!focusShown(at, changed))
                faults << describe(*at) + QStringLiteral(" shows no focus (%1 pixels change)").arg(changed);
            at->setFocus(Qt::TabFocusReason);
        }
        // A text goes from link to link before Tab leaves it.
        QWidget* next = at;
        for (int link = 0; next == at && link < 50; ++link) {
            QTest::keyClick(at, Qt::Key_Tab);
            next = QApplication::focusWidget();
            if (!label) break;
        }
        if (next == at) break;  // the only stop, or one that keeps Tab: the rest are not reached
        at = next;
    }
    for (QWidget* w : root.findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || (w->focusPolicy() & Qt::TabFocus);
        if (!control || !w->isVisibleTo(&root) || !w->isEnabled() || stops.contains(w)) continue;
        bool inside = false;
        for (QWidget* holder = w->parentWidget(); holder && !inside; holder = holder->parentWidget())
            inside = stops.contains(holder) && !qobject_cast<QAbstractScrollArea*>(holder);
        if (!inside) faults << describe(*w) + QStringLiteral(" is not reached with Tab");
    }
    return faults;
}

using TabStops = WholeText;

TEST_P(TabStops, AreNamedShownAndReachEveryControl) {
    const Scene& scene = scenes()[static_cast<std::size_t>(GetParam())];
    velmo::screenshots::SceneContext context{*s_env, velmo::ui::ScreenContext::from(*s_env, [] {})};
    std::unique_ptr<QWidget> widget(scene.build(context));
    widget->resize(scene.size);
    widget->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const QStringList found = tabFaultsOf(*widget);
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

std::string sceneName(const ::testing::TestParamInfo<int>& info) {
    std::string name = scenes()[static_cast<std::size_t>(info.param)].name.toStdString();
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

// The application's windows, screens and sheets: every scene but the design galleries and the
// Docs screen's tall shot (the same widgets as its screen's scene).
std::vector<int> applicationScenes() {
    std::vector<int> indices;
    for (std::size_t i = 0; i < scenes().size(); ++i) {
        const QString& name = scenes()[i].name;
        if (!name.startsWith(QLatin1String("gallery-")) && name != QLatin1String("screen-docs-reference"))
            indices.push_back(static_cast<int>(i));
    }
    return indices;
}

INSTANTIATE_TEST_SUITE_P(Scenes, WholeText, ::testing::ValuesIn(applicationScenes()), sceneName);
INSTANTIATE_TEST_SUITE_P(Scenes, TabStops, ::testing::ValuesIn(applicationScenes()), sceneName);

}  // namespace
