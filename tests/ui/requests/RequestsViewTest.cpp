#include "ui/requests/RequestsView.h"

#include "app/AppSettings.h"
#include "app/AppearanceStore.h"
#include "app/ServerController.h"
#include "core/RequestLogStore.h"
#include "core/text/Concat.h"
#include "core/time/Clock.h"
#include "support/TempDir.h"
#include "ui/components/CopyButton.h"
#include "ui/components/EmptyState.h"
#include "ui/components/RowHoverFade.h"
#include "ui/components/SwitchToggle.h"
#include "ui/components/TextSize.h"
#include "ui/components/TokenLabel.h"
#include "ui/requests/RequestDetailPane.h"
#include "ui/requests/RequestFilterModel.h"
#include "ui/requests/RequestLogModel.h"
#include "ui/requests/RequestText.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Navigator.h"
#include "ui/support/AnimationClock.h"
#include "ui/support/FindChild.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/TestEnvironment.h"
#include "ui/support/TextRecorder.h"
#include "ui/theme/Theme.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHoverEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using velmo::core::ProviderID;
using velmo::core::RequestLogBody;
using velmo::core::RequestLogEntry;
using velmo::test::child;
using velmo::test::spinUntil;
using velmo::ui::CopyButton;
using velmo::ui::EmptyState;
using velmo::ui::RequestDetailPane;
using velmo::ui::RequestsView;
using velmo::ui::SwitchToggle;
using velmo::ui::TokenLabel;
namespace RequestText = velmo::ui::RequestText;
namespace core = velmo::core;

namespace {

RequestLogEntry entry(const std::string& id, ProviderID provider, const std::string& model,
                      int status = 200) {
    RequestLogEntry e;
    e.id = id;
    e.date = core::fromUnixSeconds(1797244205);  // 2026-12-14 10:30:05 UTC
    e.provider = provider;
    e.namespacedModelID = model;
    e.status = status;
    e.latency = 1.234;
    e.requestBody = RequestLogBody::ofBytes(R"({"model":")" + model + "\"}");
    e.responseBody = RequestLogBody::plain("answer of " + id);
    return e;
}

// Drags the divider of `split` by `dx` pixels with the mouse, as the user does.
void dragDivider(QSplitter& split, int dx) {
    QSplitterHandle* handle = split.handle(1);
    const QPoint from(handle->width() / 2, handle->height() / 2);
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), QPointF(handle->mapToGlobal(at)), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, from + QPoint(dx, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + QPoint(dx, 0), Qt::NoButton);
}

class NoDesktop final : public velmo::ui::ColorSchemeSource {
public:
    std::optional<Scheme> colorScheme() const override { return std::nullopt; }
};

struct RequestsViewTest : ::testing::Test {
    velmo::test::TestEnvironment env;
    std::unique_ptr<RequestsView> view =
        std::make_unique<RequestsView>(env.environment.server(), env.settings());
    core::RequestLogStore& log() { return *env.environment.server().requestLog(); }

    std::vector<std::string> listed() const {
        std::vector<std::string> ids;
        auto& filter = view->filterModel();
        for (int r = 0; r < filter.rowCount(); ++r)
            ids.push_back(filter.index(r, 0)
                              .data(velmo::ui::RequestLogModel::kEntryRole)
                              .value<core::RequestLogStore::EntryPointer>()
                              ->id);
        return ids;
    }
    // The detail pane on show; null without a detail entry.
    RequestDetailPane* detailPane() const {
        return view->findChild<RequestDetailPane*>(QStringLiteral("detailPane"));
    }
    // The empty state while it shows (no row is listed); null while the list shows.
    EmptyState* emptyState() const { return velmo::test::shownChild<EmptyState>(*view, "emptyState"); }
    void clickRow(int row) {
        QListView* list = child<QListView>(*view, "requestList");
        const QRect r = list->visualRect(view->filterModel().index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
};

}  // namespace

TEST(RequestText, RowTexts) {
    struct Case {
        std::optional<double> cost;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, "\u2014"},
                                           {0.0, "\u2014"},
                                           {-0.5, "\u2014"},
                                           {0.004, "<$0.01"},
                                           {0.007, "<$0.01"},
                                           {0.009, "<$0.01"},
                                           {0.01, "$0.01"},
                                           {12.3456, "$12.35"}})
        EXPECT_EQ(RequestText::cost(c.cost), QString::fromUtf8(c.text)) << c.text;
    EXPECT_EQ(RequestText::latency(1.234), "1.23s");
    EXPECT_EQ(RequestText::tokens(1200, 34), QString::fromUtf8("1200\u219234"));
    EXPECT_TRUE(RequestText::statusSucceeded(399));
    EXPECT_TRUE(RequestText::statusSucceeded(101));
    EXPECT_FALSE(RequestText::statusSucceeded(400));
}

TEST(RequestText, TimeOfDayInTheProcessZoneAndLocale) {
    // The tests run with TZ=UTC.
    const auto at = core::fromUnixSeconds(1797269405);  // 2026-12-14 17:30:05 UTC
    EXPECT_EQ(RequestText::timeOfDay(at, QLocale(QLocale::English, QLocale::UnitedStates)), "5:30:05 PM");
    EXPECT_EQ(RequestText::timeOfDay(at, QLocale(QLocale::German, QLocale::Germany)), "17:30:05");
    EXPECT_EQ(RequestText::timeOfDay(core::fromUnixSeconds(1797244205), QLocale::c()), "10:30:05");
}

TEST(RequestText, Timing) {
    auto streamed = RequestText::timing(2.0, 0.5);
    EXPECT_DOUBLE_EQ(streamed.firstShare, 0.25);
    EXPECT_EQ(streamed.left, "upstream TTFB 500 ms");
    EXPECT_EQ(streamed.right, "total 2.00 s");
    auto buffered = RequestText::timing(1.234, std::nullopt);
    EXPECT_DOUBLE_EQ(buffered.firstShare, 1.0);
    EXPECT_EQ(buffered.left, "buffered call");
    EXPECT_EQ(buffered.right, "total 1.23 s");
    auto instant = RequestText::timing(0, std::nullopt);  // total 0.001, ttfb 0: the 2-point minimum
    EXPECT_DOUBLE_EQ(instant.firstShare, 0.0);
    EXPECT_EQ(instant.right, "total 0.00 s");
    auto late = RequestText::timing(1.0, 3.0);  // clamped bar, unclamped label
    EXPECT_DOUBLE_EQ(late.firstShare, 1.0);
    EXPECT_EQ(late.left, "upstream TTFB 3000 ms");
}

TEST_F(RequestsViewTest, FiltersCombineAsATable) {
    log().append(entry("A", ProviderID::anthropic, "anthropic/claude-opus-5"));
    log().append(entry("B", ProviderID::deepinfra, "deepinfra/anthropic/claude-opus-5", 400));
    log().append(entry("C", ProviderID::openai, "openai/gpt-5", 399));
    log().append(entry("D", ProviderID::openai, "openai/my model", 502));
    view->refreshLog();

    struct Case {
        int provider;  // index in the picker: 0 is "All providers"
        bool errorsOnly;
        const char* text;
        std::vector<std::string> ids;  // newest first
    };
    const int openai = child<QComboBox>(*view, "providerPicker")->findText("OpenAI");
    const int deepinfra = child<QComboBox>(*view, "providerPicker")->findText("DeepInfra");
    ASSERT_GT(openai, 0);
    const std::vector<Case> cases{
        {0, false, "", {"D", "C", "B", "A"}},
        {0, false, "claude", {"B", "A"}},
        {0, false, "GPT", {"C"}},
        {0, false, " ", {"D"}},     // a blank counts as typed
        {0, true, "", {"D", "B"}},  // 400 is an error, 399 is not
        {openai, false, "", {"D", "C"}},
        {openai, true, "", {"D"}},
        {deepinfra, true, "CLAUDE", {"B"}},
        {openai, true, "gpt", {}},
    };
    for (const Case& c : cases) {
        child<QComboBox>(*view, "providerPicker")->setCurrentIndex(c.provider);
        child<QCheckBox>(*view, "errorsOnlyBox")->setChecked(c.errorsOnly);
        child<QLineEdit>(*view, "filterField")->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(listed(), c.ids) << c.provider << " " << c.errorsOnly << " '" << c.text << "'";
    }
    ASSERT_NE(emptyState(), nullptr);  // the last case hides everything
    EXPECT_EQ(emptyState()->title(), "Nothing matches the filters");
    EXPECT_EQ(emptyState()->message(), "Adjust or clear the filters above.");
    EXPECT_EQ(child<QComboBox>(*view, "providerPicker")->count(),
              13);  // "All providers" and the 12 built-in ones
}

TEST_F(RequestsViewTest, ATickCopiesOnlyWhatChanged) {
    EXPECT_EQ(view->logModel().revision(), -1);
    view->refreshLog();  // the first tick always copies (here an empty log)
    EXPECT_EQ(view->logModel().revision(), 0);

    log().append(entry("A", ProviderID::openai, "openai/gpt-5"));
    view->refreshLog();
    auto& model = view->logModel();
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const auto first = model.entry(0);

    view->refreshLog();  // unchanged revision: nothing at all
    EXPECT_EQ(inserted.count() + reset.count() + changed.count(), 0);

    log().append(entry("B", ProviderID::openai, "openai/gpt-5"));
    view->refreshLog();  // one new row on top; the row already there is kept, not rebuilt
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(model.entry(1), first);  // the same shared entry, not a copy

    for (int i = 0; i < 520; ++i)
        log().append(
            entry(velmo::core::text::concat({"N", std::to_string(i)}), ProviderID::openai, "openai/x"));
    view->refreshLog();
    EXPECT_EQ(model.rowCount(), 500);
    EXPECT_EQ(model.entry(0)->id, "N519");
    EXPECT_EQ(model.entry(499)->id, "N20");
}

TEST_F(RequestsViewTest, PauseHoldsTheListWhileEntriesArrive) {
    log().append(entry("A", ProviderID::openai, "openai/gpt-5"));
    view->refreshLog();
    child<QToolButton>(*view, "pauseButton")->click();
    EXPECT_TRUE(view->isPaused());
    EXPECT_EQ(child<QToolButton>(*view, "pauseButton")->toolTip(), "Resume live updates");
    log().append(entry("B", ProviderID::openai, "openai/gpt-5"));
    view->refreshLog();
    child<QLineEdit>(*view, "filterField")->setText("gpt");  // filters still apply to the frozen copy
    EXPECT_EQ(listed(), std::vector<std::string>{"A"});
    child<QToolButton>(*view, "pauseButton")->click();
    EXPECT_EQ(child<QToolButton>(*view, "pauseButton")->toolTip(), "Pause live updates");
    view->refreshLog();
    EXPECT_EQ(listed(), (std::vector<std::string>{"B", "A"}));
}

TEST_F(RequestsViewTest, ClearEmptiesTheLogAndTheListAlsoWhilePaused) {
    view->resize(1100, 600);
    view->show();
    log().append(entry("A", ProviderID::openai, "openai/gpt-5"));
    view->refreshLog();
    clickRow(0);
    ASSERT_NE(detailPane(), nullptr);
    view->setPaused(true);
    child<QToolButton>(*view, "clearButton")->click();
    EXPECT_TRUE(log().entries().empty());
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(view->selectedID(), "");
    EXPECT_EQ(detailPane(), nullptr);
    EXPECT_TRUE(view->isPaused());
    ASSERT_NE(emptyState(), nullptr);
    EXPECT_EQ(emptyState()->title(), "No traffic yet");
    EXPECT_EQ(emptyState()->message(), "Start the server, then point any OpenAI client at the endpoint.");

    log().append(entry("B", ProviderID::openai, "openai/gpt-5"));
    view->setPaused(false);
    view->refreshLog();  // the copy is taken again: only what came after the clear
    EXPECT_EQ(listed(), std::vector<std::string>{"B"});
}

TEST_F(RequestsViewTest, TheFirstTickComesHalfASecondAfterShowing) {
    log().append(entry("A", ProviderID::openai, "openai/gpt-5"));
    view->show();
    EXPECT_TRUE(listed().empty());
    ASSERT_NE(emptyState(), nullptr);
    EXPECT_EQ(view->refreshTimer().interval(), 500);
    EXPECT_TRUE(spinUntil([&] { return listed().size() == 1; }));
    EXPECT_EQ(emptyState(), nullptr);
}

TEST_F(RequestsViewTest, SelectionOpensTheDetailPaneWhileTheEntryIsListed) {
    view->resize(1100, 600);
    view->show();
    log().append(entry("A", ProviderID::anthropic, "anthropic/claude-opus-5"));
    log().append(entry("B", ProviderID::openai, "openai/gpt-5"));
    view->refreshLog();

    clickRow(1);  // A (newest first)
    ASSERT_NE(detailPane(), nullptr);
    EXPECT_EQ(detailPane()->entry()->id, "A");
    clickRow(0);
    EXPECT_EQ(detailPane()->entry()->id, "B");
    {
        // The selected row is tinted edge to edge, margins included; the other is not.
        QListView* list = child<QListView>(*view, "requestList");
        auto at = [&](int row) {
            const QRect r = list->visualRect(view->filterModel().index(row, 0));
            return QPointF(list->viewport()->mapTo(view.get(), QPoint(4, r.center().y())));
        };
        const QImage image = velmo::test::render(*view);
        EXPECT_EQ(velmo::test::pixel(image, at(0)), velmo::ui::VelmoColor::accentSubtle.resolve());
        EXPECT_NE(velmo::test::pixel(image, at(1)), velmo::ui::VelmoColor::accentSubtle.resolve());
    }
    child<QLineEdit>(*view, "filterField")
        ->setText("claude");  // B filtered out: the pane goes, the selection stays
    EXPECT_EQ(detailPane(), nullptr);
    EXPECT_EQ(view->selectedID(), "B");
    child<QLineEdit>(*view, "filterField")->clear();
    ASSERT_NE(detailPane(), nullptr);
    EXPECT_EQ(detailPane()->entry()->id, "B");
    log().append(entry("C", ProviderID::openai, "openai/gpt-5"));
    view->refreshLog();  // a tick keeps the selection
    EXPECT_EQ(detailPane()->entry()->id, "B");
    clickRow(1);  // B again: cleared
    EXPECT_EQ(detailPane(), nullptr);
    EXPECT_EQ(view->selectedID(), "");
}

TEST_F(RequestsViewTest, KeysOpenARowsDetailAndTheRowReadsItsTexts) {
    view->resize(1100, 600);
    view->show();
    log().append(entry("A", ProviderID::anthropic, "anthropic/claude-opus-5"));
    log().append(entry("B", ProviderID::openai, "openai/gpt-5", 502));
    view->refreshLog();

    QListView* list = child<QListView>(*view, "requestList");
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(view->filterModel().index(0, 0));
    QTest::keyClick(list, Qt::Key_Down);  // A
    QTest::keyClick(list, Qt::Key_Space);
    ASSERT_NE(detailPane(), nullptr);
    EXPECT_EQ(detailPane()->entry()->id, "A");
    QTest::keyClick(list, Qt::Key_Return);  // again: closed
    EXPECT_EQ(detailPane(), nullptr);

    const QString text = view->filterModel().index(0, 0).data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(text.contains("openai/gpt-5")) << text.toStdString();
    EXPECT_TRUE(text.contains("502")) << text.toStdString();
}

// The divider stays where the user put it: another selection, or the pane closing and opening
// again, keeps the pane's width instead of going back to the default.
TEST_F(RequestsViewTest, TheDetailPaneKeepsTheWidthTheUserSet) {
    view->resize(1100, 600);
    view->show();
    log().append(entry("A", ProviderID::anthropic, "anthropic/claude-opus-5"));
    log().append(entry("B", ProviderID::openai, "openai/gpt-5"));
    view->refreshLog();
    auto* split = view->findChild<QSplitter*>(QStringLiteral("requestsSplit"));
    ASSERT_NE(split, nullptr);

    clickRow(1);
    ASSERT_NE(detailPane(), nullptr);
    dragDivider(*split, split->sizes()[1] - 500);
    QCoreApplication::processEvents();
    const int set = split->sizes()[1];
    ASSERT_NEAR(set, 500, 3);
    clickRow(0);
    EXPECT_EQ(detailPane()->entry()->id, "B");
    EXPECT_EQ(split->sizes()[1], set);
    clickRow(0);  // deselected: the pane closes
    EXPECT_EQ(detailPane(), nullptr);
    clickRow(1);
    ASSERT_NE(detailPane(), nullptr);
    EXPECT_EQ(split->sizes()[1], set);
}

// In the default window with the detail pane open, the model id has its room before the pane takes
// its share: a 32-character id shows whole at 13 pt and at least 24 of its characters at 16 pt
// (its badges give way first, and the pane is no wider at 16 pt than its content needs), with a
// 24- or a 12-hour clock, and no text of the list is cut. A divider the user moves stays
// where it was put: across a change of the text size, a smaller and a larger window, and the pane
// closing and opening again.
TEST_F(RequestsViewTest, TheModelIDKeepsItsRoomBesideTheDetailPane) {
    velmo::ui::Theme theme(&env.environment.appearance(), std::make_unique<NoDesktop>());
    const QString id = QStringLiteral("together/deepseek-ai/DeepSeek-V4");
    ASSERT_EQ(id.size(), 32);
    for (int i = 0; i < 40; ++i) {  // enough rows for the list to scroll
        RequestLogEntry e = entry(velmo::core::text::concat({"E", std::to_string(i)}), ProviderID::together,
                                  id.toStdString());
        e.streamed = true;
        e.usageEstimated = i % 2 == 0;
        e.usage = {12345, 6789, std::nullopt};
        e.estimatedCost = 0.0184;
        log().append(e);
    }
    const QSize window(velmo::ui::MainWindow::kDefaultWidth - velmo::ui::Navigator::kWidth - 1,
                       velmo::ui::MainWindow::kDefaultHeight);
    auto settle = [] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    // The id as the rows in view show it, the shortest first.
    auto shownIDs = [](RequestsView& v) {
        QStringList ids;
        for (auto run : velmo::test::paintedRuns(*child<QListView>(v, "requestList")->viewport())) {
            // The rows scrolled partly out of view are cut at the top and bottom on purpose.
            run.clip.setTop(std::min(run.clip.top(), run.box.top()));
            run.clip.setBottom(std::max(run.clip.bottom(), run.box.bottom()));
            EXPECT_TRUE(velmo::test::showsWhole(run)) << run.text.toStdString();
            EXPECT_FALSE(velmo::test::cutsNumber(run.text)) << run.text.toStdString();
            if (run.text.startsWith(QStringLiteral("toge"))) ids << run.text;
        }
        std::sort(ids.begin(), ids.end(),
                  [](const QString& a, const QString& b) { return a.size() < b.size(); });
        return ids;
    };
    // The time of day in 24 hours and in 12 (a wider column), as the user's locale writes it.
    const QLocale previous;
    const QLocale locales[] = {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)};
    for (const auto& [points, locale] : {std::pair(13.0, locales[0]), std::pair(13.0, locales[1]),
                                         std::pair(16.0, locales[0]), std::pair(16.0, locales[1])}) {
        SCOPED_TRACE(testing::Message() << points << " pt, " << locale.name().toStdString());
        env.environment.appearance().setFontSize(points);
        QLocale::setDefault(locale);
        RequestsView shown(env.environment.server(), env.settings());
        shown.resize(window);
        shown.show();
        shown.refreshLog();
        shown.toggleSelection("E3");
        settle();
        ASSERT_NE(shown.findChild<RequestDetailPane*>(QStringLiteral("detailPane")), nullptr);
        const QStringList ids = shownIDs(shown);
        ASSERT_FALSE(ids.isEmpty());
        if (points == 13.0) {
            EXPECT_EQ(ids.first(), id);
        }
        const qsizetype characters = ids.first().size() - ids.first().count(u'\u2026');
        EXPECT_GE(characters, points == 13.0 ? 32 : 24) << ids.first().toStdString();
    }
    QLocale::setDefault(previous);

    env.environment.appearance().setFontSize(13);
    view->resize(window);
    view->show();
    view->refreshLog();
    view->toggleSelection("E3");
    settle();
    auto* split = child<QSplitter>(*view, "requestsSplit");
    dragDivider(*split, split->sizes()[1] - 450);
    settle();
    const int set = split->sizes()[1];
    ASSERT_NEAR(set, 450, 3);
    auto paneWidth = [&] {
        settle();
        return split->sizes()[1];
    };
    env.environment.appearance().setFontSize(16);
    EXPECT_EQ(paneWidth(), set);
    // At the narrowest window the list's minimum takes what it needs; the pane's width comes back
    // with the room.
    view->resize(
        velmo::ui::scaledWidth(velmo::ui::MainWindow::kMinimumWidth) - velmo::ui::Navigator::kWidth - 1,
        window.height());
    EXPECT_GE(paneWidth(), detailPane()->minimumSizeHint().width());
    view->resize(window.width() + 200, window.height());
    EXPECT_EQ(paneWidth(), set);
    view->resize(window);
    EXPECT_EQ(paneWidth(), set);
    view->toggleSelection("E3");  // closed, then opened on another entry
    view->toggleSelection("E5");
    EXPECT_EQ(paneWidth(), set);
    env.environment.appearance().setFontSize(13);
    EXPECT_EQ(paneWidth(), set);
}

// The pane's page is painted in the surface colour of the appearance in force, also after a live
// switch to dark.
TEST_F(RequestsViewTest, TheDetailPageFollowsALiveSwitchToDark) {
    view->resize(1100, 600);
    view->show();
    log().append(entry("A", ProviderID::openai, "openai/gpt-5"));
    view->refreshLog();
    clickRow(0);
    ASSERT_NE(detailPane(), nullptr);
    auto* page = detailPane()->findChild<QWidget*>(QStringLiteral("requestDetailPage"));
    ASSERT_NE(page, nullptr);
    using velmo::ui::Appearance;
    using velmo::ui::CurrentAppearance;
    EXPECT_EQ(velmo::test::pixel(velmo::test::render(*page), {4, 4}), QColor(Qt::white));
    CurrentAppearance::instance().set(Appearance::dark);
    EXPECT_EQ(velmo::test::pixel(velmo::test::render(*page, 2.0), {4, 4}),
              velmo::ui::VelmoColor::surface.resolve(Appearance::dark));
    CurrentAppearance::instance().set(Appearance::light);
}

TEST_F(RequestsViewTest, TheDetailPaneShowsBodiesOnlyWhenRevealed) {
    auto e = entry("A", ProviderID::openai, "openai/gpt-5", 502);
    e.requestBody = RequestLogBody::plain("");
    e.errorMessage = "Upstream said no";
    e.latency = 2.0;
    e.upstreamTTFB = 0.5;
    env.settings().setLogBodiesRevealed(false);
    RequestDetailPane pane(std::make_shared<const RequestLogEntry>(e), env.settings());
    // A body's copy button: none while its text is hidden or empty.
    const auto copyButton = [&pane](int section) {
        return pane.findChild<CopyButton*>(section == 0 ? QStringLiteral("requestCopyButton")
                                                        : QStringLiteral("responseCopyButton"));
    };
    EXPECT_EQ(child<QTextEdit>(pane, "modelText")->toPlainText(), "openai/gpt-5");
    EXPECT_DOUBLE_EQ(pane.timingShare(), 0.25);
    EXPECT_EQ(child<QLabel>(pane, "timingLeftLabel")->text(), "upstream TTFB 500 ms");
    EXPECT_EQ(child<QLabel>(pane, "timingRightLabel")->text(), "total 2.00 s");
    auto* error = child<QTextEdit>(pane, "errorText");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->toPlainText(), "Upstream said no");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pane.bodyText(i), QString::fromUtf8("Redacted \u2014 enable reveal above to inspect."));
        EXPECT_EQ(copyButton(i), nullptr);
    }

    child<SwitchToggle>(pane, "revealSwitch")->click();
    EXPECT_TRUE(env.settings().logBodiesRevealed());
    EXPECT_EQ(pane.bodyText(0), "(empty)");
    EXPECT_EQ(copyButton(0), nullptr);
    EXPECT_EQ(pane.bodyText(1), "answer of A");
    ASSERT_NE(copyButton(1), nullptr);
    EXPECT_EQ(copyButton(1)->value(), "answer of A");
    // Tab goes from the copy button to the body under it, as they show.
    QWidget* next = copyButton(1)->nextInFocusChain();
    while ((next->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) next = next->nextInFocusChain();
    EXPECT_EQ(next->accessibleName(), "Response body");

    env.settings().setLogBodiesRevealed(false);  // from the Settings window: the pane follows
    EXPECT_FALSE(child<SwitchToggle>(pane, "revealSwitch")->isChecked());
    EXPECT_EQ(copyButton(1), nullptr);

    RequestDetailPane clean(std::make_shared<const RequestLogEntry>(entry("B", ProviderID::openai, "m")),
                            env.settings());
    EXPECT_EQ(clean.findChild<QTextEdit*>(QStringLiteral("errorText")), nullptr);
}

// A model id or an upstream's message far wider than the pane in one run without a space (288
// characters, at the largest text size) wraps inside the pane, whole and selectable, and is read
// whole: the pane asks no more width than for a short entry, so the list beside it and the
// screen's controls keep their place. As labels such texts set the pane's width to their own.
TEST_F(RequestsViewTest, ALongModelIDOrMessageWrapsInTheDetailPane) {
    velmo::ui::Theme theme(&env.environment.appearance(), std::make_unique<NoDesktop>());
    env.environment.appearance().setFontSize(16);
    std::string run;
    while (run.size() < 288) run += "VendorFinetune";
    run.resize(288);
    auto e = entry("A", ProviderID::together, "together/" + run, 404);
    e.errorMessage = "No endpoints found for " + run + ".";
    RequestDetailPane pane(std::make_shared<const RequestLogEntry>(e), env.settings());
    auto plain = entry("B", ProviderID::openai, "openai/gpt-5", 404);
    plain.errorMessage = "Upstream said no";
    RequestDetailPane shortPane(std::make_shared<const RequestLogEntry>(plain), env.settings());
    EXPECT_EQ(pane.minimumSizeHint().width(), shortPane.minimumSizeHint().width());

    pane.resize(pane.minimumSizeHint().width(), 900);
    pane.show();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    for (const auto& [name, whole] :
         {std::pair("modelText", e.namespacedModelID), std::pair("errorText", *e.errorMessage)}) {
        SCOPED_TRACE(name);
        auto* text = child<QTextEdit>(pane, name);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->toPlainText().toStdString(), whole);
        EXPECT_EQ(text->accessibleName().toStdString(), whole);
        EXPECT_LE(text->mapTo(&pane, QPoint(text->width(), 0)).x(), pane.viewport()->width());
        EXPECT_GT(text->height(), 4 * text->fontMetrics().lineSpacing());  // wrapped, every line shown
        EXPECT_EQ(text->focusPolicy(), Qt::ClickFocus);  // selected with the mouse, as a label
    }
    env.environment.appearance().setFontSize(velmo::core::kDefaultFontSize);
}

TEST_F(RequestsViewTest, ExportWritesTheWholeLogAndShowsAFailure) {
    velmo::test::TempDir dir;
    log().append(entry("A", ProviderID::openai, "openai/gpt-5"));
    log().append(entry("B", ProviderID::anthropic, "anthropic/claude-opus-5", 500));
    view->refreshLog();
    view->setPaused(true);
    child<QLineEdit>(*view, "filterField")->setText("claude");
    log().append(entry("C", ProviderID::openai, "openai/gpt-5"));  // not on screen, still exported

    const QString target = QString::fromStdString((dir.path() / "log.json").string());
    {
        QFile old(target);  // an existing file is replaced
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents that are longer than nothing");
    }
    view->setFileChooser([&](QWidget*) { return target; });
    child<QToolButton>(*view, "exportButton")->click();
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().toStdString(), log().exportJSON());
    EXPECT_TRUE(child<TokenLabel>(*view, "exportErrorLabel")->isHidden());

    int asked = 0;  // cancelled: nothing is written
    view->setFileChooser([&](QWidget*) {
        ++asked;
        return QString();
    });
    view->exportLog();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(child<TokenLabel>(*view, "exportErrorLabel")->isHidden());

    const QString missing = QString::fromStdString((dir.path() / "no-such-folder" / "log.json").string());
    view->setFileChooser([&](QWidget*) { return missing; });
    view->exportLog();
    EXPECT_FALSE(child<TokenLabel>(*view, "exportErrorLabel")->isHidden());
    EXPECT_TRUE(child<TokenLabel>(*view, "exportErrorLabel")->text().contains("no-such-folder"));
    EXPECT_FALSE(QFile::exists(missing));
}

TEST_F(RequestsViewTest, ExportDialogAddsTheJSONSuffixToANameTypedWithout) {
    velmo::test::TempDir dir;
    log().append(entry("A", ProviderID::openai, "openai/gpt-5"));
    const struct {
        const char* typed;
        const char* written;
    } cases[] = {{"log", "log.json"}, {"log.txt", "log.txt"}, {"export.json", "export.json"}};
    for (const auto& c : cases) {
        // The screen's own dialog: the name is typed into it and accepted.
        bool answered = false;
        std::function<void()> answer = [&] {
            QFileDialog* dialog = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
            if (!dialog) {
                QTimer::singleShot(10, view.get(), answer);
                return;
            }
            dialog->setDirectory(QString::fromStdString(dir.path().string()));
            dialog->selectFile(QString::fromUtf8(c.typed));
            static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
            answered = true;
        };
        QTimer::singleShot(0, view.get(), answer);
        view->exportLog();
        ASSERT_TRUE(answered) << c.typed;
        QFile written(QString::fromStdString((dir.path() / c.written).string()));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << c.typed;
        EXPECT_EQ(written.readAll().toStdString(), log().exportJSON()) << c.typed;
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString((dir.path() / "log").string())));
}

TEST_F(RequestsViewTest, EmptyStateWhileRunningNamesTheBoundPortAndCtrlFFocusesTheFilter) {
    auto& server = env.environment.server();
    const int port = velmo::test::freeLoopbackPort();
    env.settings().setServerPort(port);
    server.start();
    ASSERT_TRUE(
        spinUntil([&] { return server.state().kind == velmo::app::ServerController::State::Kind::running; }));
    env.settings().setServerPort(9123);  // the next start's port: the endpoint is still the bound one
    ASSERT_NE(emptyState(), nullptr);
    EXPECT_EQ(
        emptyState()->message(),
        QStringLiteral("Requests routed through http://localhost:%1/v1 will stream in here live.").arg(port));
    server.toggle();
    ASSERT_TRUE(
        spinUntil([&] { return server.state().kind == velmo::app::ServerController::State::Kind::stopped; }));

    EXPECT_EQ(child<QLineEdit>(*view, "filterField")->placeholderText(),
              QString::fromUtf8("Filter by model\u2026  (Ctrl+F)"));
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    child<QToolButton>(*view, "pauseButton")->setFocus();
    QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(spinUntil([&] { return child<QLineEdit>(*view, "filterField")->hasFocus(); }));
}

// A row's hover shade fades in as the pointer enters it and out as it leaves, in the hover timing,
// and ends filled edge to edge; hiding the list ends a fade and drops the hover.
TEST_F(RequestsViewTest, TheHoverShadeFadesInAndOut) {
    velmo::test::FrozenAnimationClock clockStandsStill;
    view->resize(1100, 600);
    view->show();
    log().append(entry("A", ProviderID::anthropic, "anthropic/claude-opus-5"));
    log().append(entry("B", ProviderID::openai, "openai/gpt-5"));
    view->refreshLog();
    QListView* list = child<QListView>(*view, "requestList");
    auto* hover = list->findChild<velmo::ui::RowHoverFade*>();
    ASSERT_TRUE(hover);
    const QModelIndex first = view->filterModel().index(0, 0);
    const QModelIndex second = view->filterModel().index(1, 0);
    const auto shadeAt = [&](int row) {
        const QRect r = list->visualRect(view->filterModel().index(row, 0));
        const QImage image = velmo::test::render(*view);
        return velmo::test::pixel(image, list->viewport()->mapTo(view.get(), QPoint(4, r.center().y())));
    };
    const QColor clear = shadeAt(0);
    const QColor shaded = velmo::ui::VelmoColor::surfaceSecondary.resolve();

    // The pointer's way in: the viewport's own hover events name the row.
    const QPointF inFirst = list->visualRect(first).center();
    QHoverEvent enter(QEvent::HoverMove, inFirst, list->viewport()->mapToGlobal(inFirst), QPointF(-1, -1));
    QCoreApplication::sendEvent(list->viewport(), &enter);
    EXPECT_EQ(hover->hoveredIndex(), first);
    auto* fade = child<velmo::ui::Transition>(*list, "rowHoverFade");
    ASSERT_TRUE(fade->isRunning());
    EXPECT_EQ(fade->duration(), 80);
    EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::InOutQuad);
    EXPECT_EQ(hover->shade(first), 0);
    EXPECT_EQ(shadeAt(0), clear);
    velmo::test::seekTransitions(*list, 0.5);
    EXPECT_DOUBLE_EQ(hover->shade(first), 0.5);
    EXPECT_NE(shadeAt(0), clear);
    velmo::test::seekTransitions(*list, 1);
    EXPECT_EQ(hover->shade(first), 1);
    EXPECT_EQ(shadeAt(0), shaded);

    // To the next row: the first fades out while the second fades in.
    hover->setHoveredIndex(second);
    EXPECT_EQ(hover->shade(first), 1);
    EXPECT_EQ(hover->shade(second), 0);
    velmo::test::seekTransitions(*list, 0.5);
    EXPECT_DOUBLE_EQ(hover->shade(first), 0.5);
    EXPECT_DOUBLE_EQ(hover->shade(second), 0.5);
    velmo::test::seekTransitions(*list, 1);
    EXPECT_EQ(shadeAt(0), clear);
    EXPECT_EQ(shadeAt(1), shaded);

    // The list hides mid-fade: the fade ends with no row hovered.
    hover->setHoveredIndex(first);
    list->hide();
    EXPECT_FALSE(fade->isRunning());
    EXPECT_FALSE(hover->hoveredIndex().isValid());
    EXPECT_EQ(hover->shade(first), 0);
    EXPECT_EQ(hover->shade(second), 0);
}

// With the divider dragged to its narrowest, at every text size, a row keeps its model id readable:
// the SSE and EST badges give way before the id is cut, and no number of the row is cut (a token
// count wider than its column is shown whole).
TEST_F(RequestsViewTest, AtItsNarrowestTheListDropsTheBadgesBeforeTheModelID) {
    RequestLogEntry e =
        entry("A", ProviderID::deepinfra, "deepinfra/meta-llama/Llama-4-Maverick-17B-Instruct");
    e.streamed = true;
    e.usageEstimated = true;
    e.usage = {123456, 12345, std::nullopt};
    e.estimatedCost = 12.5;
    log().append(e);
    for (const double points : {13.0, 16.0}) {
        SCOPED_TRACE(points);
        velmo::ui::VelmoFont::setScale(points / 13.0);
        RequestsView narrow(env.environment.server(), env.settings());
        narrow.resize(velmo::ui::scaledWidth(1020) - 241, 600);
        narrow.show();
        narrow.refreshLog();
        narrow.toggleSelection("A");
        auto* split = child<QSplitter>(narrow, "requestsSplit");
        split->setSizes({0, split->width()});  // the divider dragged as far left as it goes
        QCoreApplication::processEvents();
        QListView* list = child<QListView>(narrow, "requestList");
        ASSERT_EQ(list->width(), velmo::ui::scaledWidth(RequestsView::kListMinimumWidth));

        QStringList texts;
        for (const auto& run : velmo::test::paintedRuns(*list->viewport())) {
            texts << run.text;
            EXPECT_TRUE(velmo::test::showsWhole(run)) << run.text.toStdString();
            EXPECT_FALSE(velmo::test::cutsNumber(run.text)) << run.text.toStdString();
            if (run.text.startsWith(QStringLiteral("deepinf"))) {
                EXPECT_GE(run.box.width(), 110) << run.text.toStdString();
            }
        }
        EXPECT_TRUE(texts.contains(RequestText::tokens(123456, 12345))) << texts.join(u'|').toStdString();
        EXPECT_FALSE(texts.contains(QStringLiteral("EST"))) << texts.join(u'|').toStdString();
    }
    velmo::ui::VelmoFont::setScale(1.0);
}
