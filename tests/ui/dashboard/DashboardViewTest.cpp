#include "ui/dashboard/DashboardView.h"

#include "app/EndpointText.h"
#include "app/KeyVaultStore.h"
#include "app/LocalKeysStore.h"
#include "app/ServerController.h"
#include "core/UsageMeter.h"
#include "core/UsageRecord.h"
#include "core/time/Clock.h"
#include "ui/components/CopyButton.h"
#include "ui/components/CopyField.h"
#include "ui/components/SegmentedControl.h"
#include "ui/components/StatTile.h"
#include "ui/dashboard/DashboardCharts.h"
#include "ui/dashboard/DashboardText.h"
#include "ui/dashboard/ServerCard.h"
#include "ui/support/AnimationClock.h"
#include "ui/support/FindChild.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/TestEnvironment.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <memory>

using velmo::app::ServerController;
using velmo::core::ProviderID;
using velmo::test::child;
using velmo::test::spinUntil;
using velmo::ui::DashboardView;
using velmo::ui::ProviderBreakdownCard;
using velmo::ui::ServerCard;
using velmo::ui::SparklineBars;
using velmo::ui::SparklineCard;
namespace DashboardText = velmo::ui::DashboardText;
namespace core = velmo::core;

namespace {

class FixedClock : public core::Clock {
public:
    explicit FixedClock(core::SystemTime t) : m_t(t) {}
    core::SystemTime now() const override { return m_t; }
    void set(core::SystemTime t) { m_t = t; }

private:
    core::SystemTime m_t;
};

core::UsageRecord record(core::SystemTime at, ProviderID provider, std::int64_t in, std::int64_t out,
                         std::optional<double> cost, int status = 200) {
    core::UsageRecord r;
    r.id = "00000000-0000-4000-8000-000000000000";
    r.date = at;
    r.provider = provider;
    r.namespacedModelID = std::string(core::rawValue(provider)) + "/m";
    r.usage = {in, out, std::nullopt};
    r.estimatedCost = cost;
    r.status = status;
    return r;
}

struct DashboardViewTest : ::testing::Test {
    velmo::test::TestEnvironment env;
    // 2026-12-14 10:30:00 UTC (the tests run with TZ=UTC).
    FixedClock clock{core::fromUnixSeconds(1797244200)};
    void SetUp() override { core::Clock::install(&clock); }
    void TearDown() override { core::Clock::install(nullptr); }

    std::unique_ptr<DashboardView> view() {
        auto& e = env.environment;
        return std::make_unique<DashboardView>(e.server(), e.vault(), e.localKeys(), env.settings());
    }
    core::UsageMeter& meter() { return *env.environment.server().usageMeter(); }
};

}  // namespace

TEST(DashboardText, NumberFormatsAreFixedWhateverTheLocale) {
    // Any locale the machine has that writes a decimal comma; the C locale when there is none.
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = before ? before : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    struct Case {
        std::int64_t n;
        const char* text;
    };
    for (const auto& c : std::initializer_list<Case>{{999, "999"},
                                                     {-5, "-5"},
                                                     {1000, "1.0K"},
                                                     {1500, "1.5K"},
                                                     {999949, "999.9K"},
                                                     {999950, "1000.0K"},
                                                     {1000000, "1.0M"},
                                                     {2345678, "2.3M"},
                                                     {1234567890, "1234.6M"}})
        EXPECT_EQ(DashboardText::compact(c.n), QString::fromLatin1(c.text)) << c.n;
    struct Money {
        double dollars;
        const char* text;
    };
    for (const auto& c : std::initializer_list<Money>{
             {0, "$0.00"}, {0.004, "<$0.01"}, {0.005, "$0.01"}, {0.7, "$0.70"}, {1234.5, "$1234.50"}})
        EXPECT_EQ(DashboardText::cost(c.dollars), QString::fromLatin1(c.text)) << c.dollars;
    struct Up {
        std::optional<std::int64_t> s;
        const char* text;
    };
    for (const auto& c : std::initializer_list<Up>{{7, "0m 07s"},
                                                   {60, "1m 00s"},
                                                   {3599, "59m 59s"},
                                                   {3600, "1h 00m"},
                                                   {3661, "1h 01m"},
                                                   {90061, "25h 01m"},
                                                   {std::nullopt, "\u2014"}})
        EXPECT_EQ(DashboardText::uptime(c.s), QString::fromUtf8(c.text));
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(DashboardText, SnippetsNameACatalogModelAndTheEndpoint) {
    const QString endpoint = velmo::app::endpointText(8787);
    EXPECT_EQ(endpoint, QStringLiteral("http://localhost:8787/v1"));
    EXPECT_EQ(DashboardText::code(DashboardText::Snippet::curl, endpoint),
              QStringLiteral("curl http://localhost:8787/v1/chat/completions \\\n"
                             "  -H \"Content-Type: application/json\" \\\n"
                             "  -d '{\"model\": \"anthropic/claude-sonnet-4-5-20250929\", \"messages\": "
                             "[{\"role\": \"user\", \"content\": \"Hello\"}]}'"));
    EXPECT_EQ(DashboardText::code(DashboardText::Snippet::python, endpoint),
              QStringLiteral("from openai import OpenAI\n"
                             "client = OpenAI(base_url=\"http://localhost:8787/v1\", api_key=\"velmo\")\n"
                             "r = client.chat.completions.create(\n"
                             "    model=\"anthropic/claude-sonnet-4-5-20250929\",\n"
                             "    messages=[{\"role\": \"user\", \"content\": \"Hello\"}],\n"
                             ")"));
    EXPECT_EQ(
        DashboardText::code(DashboardText::Snippet::javascript, endpoint),
        QStringLiteral("import OpenAI from \"openai\";\n"
                       "const client = new OpenAI({ baseURL: \"http://localhost:8787/v1\", apiKey: \"velmo\" "
                       "});\n"
                       "const r = await client.chat.completions.create({\n"
                       "  model: \"anthropic/claude-sonnet-4-5-20250929\",\n"
                       "  messages: [{ role: \"user\", content: \"Hello\" }],\n"
                       "});"));
    EXPECT_EQ(DashboardText::snippetFromRawValue(QStringLiteral("JS")), DashboardText::Snippet::javascript);
    EXPECT_EQ(DashboardText::snippetFromRawValue(QStringLiteral("js")), std::nullopt);
}

TEST(DashboardCharts, BarsAndSegments) {
    const auto bars = SparklineBars::barRects({0, 0, 5, 1}, QSizeF(100, 56));
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_DOUBLE_EQ(bars[0].height(), 2);
    EXPECT_DOUBLE_EQ(bars[1].height(), 2);
    EXPECT_DOUBLE_EQ(bars[2].height(), 56);
    EXPECT_DOUBLE_EQ(bars[3].height(), 11.2);
    EXPECT_DOUBLE_EQ(bars[2].bottom(), 56);
    const auto one = SparklineBars::barRects({1}, QSizeF(100, 56));
    EXPECT_DOUBLE_EQ(one[0].width(), 98);
    EXPECT_DOUBLE_EQ(one[0].height(), 56);
    EXPECT_DOUBLE_EQ(SparklineBars::barRects({1, 1000}, QSizeF(100, 56))[0].height(), 3);
    EXPECT_TRUE(SparklineBars::barRects({}, QSizeF(100, 56)).empty());

    const auto widths = ProviderBreakdownCard::segmentWidths(
        {{ProviderID::openai, 9999}, {ProviderID::anthropic, 1}}, 10000, 500);
    EXPECT_DOUBLE_EQ(widths[0], 499.95);
    EXPECT_DOUBLE_EQ(widths[1], 3);
    EXPECT_TRUE(ProviderBreakdownCard::segmentWidths({}, 0, 500).empty());

    ProviderBreakdownCard card;
    EXPECT_TRUE(card.showsEmptyNote());
    std::vector<core::ProviderCount> twelve;
    for (ProviderID p : core::builtInProviders()) twelve.push_back({p, 1});
    card.setBreakdown(twelve, 12);
    EXPECT_FALSE(card.showsEmptyNote());
    const QStringList legend = card.legendTexts();
    ASSERT_EQ(legend.size(), 6);
    EXPECT_EQ(legend[0], QStringLiteral("OpenAI 1"));
    EXPECT_EQ(legend[5], QStringLiteral("+7 more"));
    card.setBreakdown({{ProviderID::anthropic, 42}}, 42);
    EXPECT_EQ(card.legendTexts(), QStringList{QStringLiteral("Anthropic 42")});
}

// The legend never paints past the card: in a narrow card the last providers fold into the
// "+N more" item until the row fits.
TEST_F(DashboardViewTest, LegendFoldsProvidersIntoMoreWhenNarrow) {
    ProviderBreakdownCard card;
    std::vector<core::ProviderCount> six;
    for (ProviderID p : core::builtInProviders())
        if (six.size() < 6) six.push_back({p, 1234});
    card.setBreakdown(six, 6 * 1234);
    const QFontMetricsF metrics(velmo::ui::VelmoFont::caption());
    // Items as painted: a 6 px dot and 4 px before each provider, 12 px between items.
    const auto rowWidth = [&](const QStringList& items) {
        double w = 0;
        for (qsizetype i = 0; i < items.size(); ++i)
            w += (i ? 12 : 0) + (items[i].startsWith(QLatin1Char('+')) ? 0 : 10) +
                 metrics.horizontalAdvance(items[i]);
        return w;
    };
    const QStringList wide = card.legendTexts();
    ASSERT_EQ(wide.size(), 6);
    EXPECT_EQ(wide[5], QStringLiteral("+1 more"));
    for (const double width : {rowWidth(wide), rowWidth(wide) - 1, 420.0, 250.0, 120.0}) {
        const QStringList items = card.legendTexts(width);
        ASSERT_FALSE(items.isEmpty()) << width;
        EXPECT_LE(rowWidth(items), width) << width;
        const qsizetype providers = items.size() - 1;
        EXPECT_EQ(items.last(), QLatin1Char('+') + QString::number(6 - providers) + QStringLiteral(" more"))
            << width;
        for (qsizetype i = 0; i < providers; ++i) EXPECT_EQ(items[i], wide[i]) << width;
    }
    EXPECT_EQ(card.legendTexts(rowWidth(wide)), wide);
    EXPECT_EQ(card.legendTexts(5), QStringList{QStringLiteral("+6 more")});  // then elided when painted
}

// Statistic tiles take as many columns of at least 148 px as fit, 12 px apart: five where five
// fit, and never narrower than 148.
TEST_F(DashboardViewTest, TilesTakeAsManyColumnsAsFit) {
    auto screen = view();
    const auto& tiles = screen->tiles();
    QWidget* grid = tiles[0]->parentWidget();
    screen->resize(1100, 900);
    screen->show();
    QCoreApplication::processEvents();
    // 5 × 148 + 4 × 12 = 788 px hold five columns, a pixel less only four.
    for (const int target : {800, 788, 787, 640, 300}) {
        grid->resize(target, 600);
        grid->layout()->activate();
        const int columns = std::min(6, std::max(1, (target + 12) / (148 + 12)));
        int firstRow = 0;
        for (const auto* tile : tiles) {
            if (tile->y() == tiles[0]->y()) ++firstRow;
            EXPECT_GE(tile->width(), 148) << target;
            EXPECT_LE(tile->geometry().right(), target - 1) << target;
        }
        EXPECT_EQ(firstRow, columns) << target;
    }
}

TEST_F(DashboardViewTest, TilesShowTodaysFiguresFromTheMeter) {
    const auto now = clock.now();
    using std::chrono::hours;
    using std::chrono::minutes;
    // Yesterday's record does not count today.
    meter().record(record(now - hours(11), ProviderID::openai, 1000000, 1000000, 50.0));
    meter().record(record(now - minutes(2), ProviderID::anthropic, 1200, 300, 0.003));
    meter().record(record(now - minutes(1), ProviderID::anthropic, 10, 10, std::nullopt, 502));
    meter().record(record(now, ProviderID::gemini, 0, 0, 0.0));
    meter().streamBegan();
    meter().streamBegan();

    auto screen = view();
    const auto& tiles = screen->tiles();
    EXPECT_EQ(tiles[0]->label(), QStringLiteral("REQUESTS TODAY"));
    // Nothing is read before the first tick.
    EXPECT_EQ(tiles[0]->value(), QStringLiteral("0"));
    EXPECT_EQ(tiles[5]->value(), QStringLiteral("\u2014"));

    screen->refreshTiles();
    EXPECT_EQ(tiles[0]->value(), QStringLiteral("3"));
    EXPECT_EQ(tiles[1]->value(), QStringLiteral("1.5K"));
    EXPECT_EQ(tiles[2]->value(), QStringLiteral("<$0.01"));
    EXPECT_EQ(tiles[3]->value(), QStringLiteral("1"));
    EXPECT_EQ(tiles[4]->value(), QStringLiteral("2"));
    EXPECT_EQ(tiles[5]->value(), QStringLiteral("\u2014"));  // no server runs
    EXPECT_FALSE(child<ProviderBreakdownCard>(*screen, "breakdown")->showsEmptyNote());
    EXPECT_EQ(child<ProviderBreakdownCard>(*screen, "breakdown")->legendTexts(),
              (QStringList{QStringLiteral("Anthropic 2"), QStringLiteral("Google Gemini 1")}));
    const auto& bars = child<SparklineBars>(*child<SparklineCard>(*screen, "sparkline"), "bars")->values();
    ASSERT_EQ(bars.size(), 15u);
    EXPECT_EQ(bars[14], 1);
    EXPECT_EQ(bars[13], 1);
    EXPECT_EQ(bars[12], 1);

    // Midnight starts a new day: every day total is reset at the next tick.
    clock.set(core::fromUnixSeconds(1797292800));  // 2026-12-15 00:00:00 UTC
    screen->refreshTiles();
    EXPECT_EQ(tiles[0]->value(), QStringLiteral("0"));
    EXPECT_EQ(tiles[2]->value(), QStringLiteral("$0.00"));
    EXPECT_TRUE(child<ProviderBreakdownCard>(*screen, "breakdown")->showsEmptyNote());
}

TEST_F(DashboardViewTest, OnboardingFollowsTheVault) {
    auto screen = view();
    EXPECT_TRUE(screen->showsOnboarding());
    ASSERT_TRUE(env.environment.vault().setKey("sk-test-1234", ProviderID::mistral));
    EXPECT_FALSE(screen->showsOnboarding());
    ASSERT_TRUE(env.environment.vault().deleteKey(ProviderID::mistral));
    EXPECT_TRUE(screen->showsOnboarding());
}

TEST_F(DashboardViewTest, ServerCardStartsAndStopsARealServer) {
    core::Clock::install(nullptr);
    auto& server = env.environment.server();
    const int port = velmo::test::freeLoopbackPort();
    env.settings().setServerPort(port);
    auto screen = view();
    auto* card = child<ServerCard>(*screen, "serverCard");
    EXPECT_EQ(card->titleText(), QStringLiteral("Stopped"));
    EXPECT_EQ(card->detailText(), QStringLiteral("The gateway is offline"));
    EXPECT_EQ(card->buttonText(), QStringLiteral("Start"));
    EXPECT_FALSE(card->showsEndpoint());
    EXPECT_TRUE(card->findChild<QLineEdit*>(QStringLiteral("dashboardPortField"))->isEnabled());

    QTest::mouseClick(card->findChild<QAbstractButton*>(QStringLiteral("startStop")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return server.state().kind == ServerController::State::Kind::running; }));
    EXPECT_EQ(card->titleText(), QStringLiteral("Running on :") + QString::number(port));
    EXPECT_EQ(card->detailText(), QStringLiteral("Serving on localhost only"));
    EXPECT_EQ(card->buttonText(), QStringLiteral("Stop"));
    EXPECT_FALSE(card->findChild<QLineEdit*>(QStringLiteral("dashboardPortField"))->isEnabled());
    EXPECT_FALSE(card->findChild<QComboBox*>(QStringLiteral("bind"))->isEnabled());
    ASSERT_TRUE(card->showsEndpoint());
    EXPECT_EQ(card->endpointText(), QStringLiteral("http://localhost:%1/v1").arg(port));
    card->findChild<velmo::ui::SegmentedControl*>(QStringLiteral("snippet"))->setCurrentIndex(1);
    EXPECT_TRUE(card->snippetText().startsWith(QStringLiteral("from openai import OpenAI")));

    screen->refreshTiles();
    EXPECT_EQ(screen->tiles()[5]->value().right(1), QStringLiteral("s"));  // the uptime runs

    QTest::mouseClick(card->findChild<QAbstractButton*>(QStringLiteral("startStop")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return server.state().kind == ServerController::State::Kind::stopped; }));
    EXPECT_EQ(card->titleText(), QStringLiteral("Stopped"));
    EXPECT_FALSE(card->showsEndpoint());
}

// A snippet wider than its box shows that it goes on: a thin bar in the box's bottom margin, under
// the text, scrolls it, and at every position the text keeps the box's inner margin on its left,
// top and bottom. A snippet that fits has no bar.
TEST_F(DashboardViewTest, ALongSnippetShowsThatItScrollsAndKeepsItsMargin) {
    core::Clock::install(nullptr);
    auto& server = env.environment.server();
    env.settings().setServerPort(velmo::test::freeLoopbackPort());
    server.start();
    ASSERT_TRUE(spinUntil([&] { return server.state().kind == ServerController::State::Kind::running; }));
    for (const double points : {13.0, 16.0}) {
        SCOPED_TRACE(points);
        velmo::ui::VelmoFont::setScale(points / 13.0);
        auto screen = view();
        screen->resize(900, 900);
        screen->show();
        auto* card = child<ServerCard>(*screen, "serverCard");
        auto* bar = child<QScrollBar>(*card, "snippetScrollBar");
        QWidget* box = bar->parentWidget();
        auto* text = box->findChild<QScrollArea*>();
        ASSERT_NE(text, nullptr);
        ASSERT_TRUE(
            spinUntil([&] { return text->height() >= text->sizeHint().height() && text->height() > 0; }));
        QCoreApplication::processEvents();
        if (points == 13.0) {
            EXPECT_FALSE(bar->isVisible());  // the curl snippet fits at 900 px
            continue;
        }
        ASSERT_TRUE(bar->isVisible());
        ASSERT_GT(bar->maximum(), 0);
        for (const int value : {0, bar->maximum() / 2, bar->maximum()}) {
            bar->setValue(value);
            EXPECT_EQ(text->horizontalScrollBar()->value(), value);
            const QRect view(text->viewport()->mapTo(box, QPoint(0, 0)), text->viewport()->size());
            EXPECT_EQ(view.left(), 12);
            EXPECT_EQ(view.top(), 12);
            EXPECT_LE(view.bottom(), box->height() - 1 - 12);
            // The bar lies under the text, clear of the box's edge.
            EXPECT_GT(bar->geometry().top(), view.bottom());
            EXPECT_LT(bar->geometry().bottom(), box->height() - 1);
            EXPECT_EQ(bar->geometry().left(), view.left());
            EXPECT_EQ(bar->geometry().width(), view.width());
        }
    }
    velmo::ui::VelmoFont::setScale(1.0);
    server.toggle();
    ASSERT_TRUE(spinUntil([&] { return server.state().kind == ServerController::State::Kind::stopped; }));
}

TEST_F(DashboardViewTest, PortAndBindSettings) {
    auto screen = view();
    auto* card = child<ServerCard>(*screen, "serverCard");
    auto* field = card->findChild<QLineEdit*>(QStringLiteral("dashboardPortField"));
    field->setText(QStringLiteral("70000"));
    emit field->editingFinished();
    EXPECT_EQ(env.settings().serverPort(), 70000);  // stored as typed; the server refuses it at start
    field->setText(QStringLiteral("abc"));
    emit field->editingFinished();
    EXPECT_EQ(env.settings().serverPort(), 70000);
    EXPECT_EQ(field->text(), QStringLiteral("70000"));

    // LAN without an enabled local key: the warning shows before any start, and a start fails.
    EXPECT_FALSE(card->showsLANWarning());
    card->findChild<QComboBox*>(QStringLiteral("bind"))->setCurrentIndex(1);
    emit card->findChild<QComboBox*>(QStringLiteral("bind"))->activated(1);
    EXPECT_TRUE(env.settings().bindLAN());
    EXPECT_TRUE(card->showsLANWarning());
    QTest::mouseClick(card->findChild<QAbstractButton*>(QStringLiteral("startStop")), Qt::LeftButton);
    EXPECT_EQ(card->titleText(), QStringLiteral("Failed to start"));
    EXPECT_EQ(card->failureText(), QString::fromUtf8(ServerController::kLANRefusal));
    EXPECT_TRUE(card->showsLANWarning());
    EXPECT_EQ(card->buttonText(), QStringLiteral("Start"));

    ASSERT_TRUE(env.environment.localKeys().create("CLI"));
    EXPECT_FALSE(card->showsLANWarning());
}

TEST_F(DashboardViewTest, TheTimerBelongsToTheScreen) {
    auto screen = view();
    EXPECT_EQ(screen->refreshTimer().interval(), 1000);
    screen->show();
    EXPECT_TRUE(screen->refreshTimer().isActive());
    meter().record(record(clock.now(), ProviderID::openai, 1, 1, 0.0));
    // The first tick comes a period after the screen is shown, and the figures follow.
    ASSERT_TRUE(spinUntil([&] { return screen->tiles()[0]->value() == QStringLiteral("1"); }));
    // A screen that is gone takes its timer with it: nothing ticks into freed widgets.
    QPointer<DashboardView> gone(screen.get());
    screen.reset();
    EXPECT_TRUE(gone.isNull());
    QTest::qWait(1100);
}

// The figures change at once; their painting (tile values, bars, segments) moves to them in one
// live-data animation that ends where the figures are, and a tick that changes nothing starts none.
TEST_F(DashboardViewTest, LiveFiguresMoveToTheirValuesInOneAnimation) {
    velmo::test::FrozenAnimationClock clockStandsStill;
    const auto now = clock.now();
    meter().record(record(now - std::chrono::minutes(1), ProviderID::anthropic, 10, 10, 0.02));
    auto screen = view();
    screen->resize(900, 1000);
    screen->show();
    QCoreApplication::processEvents();
    auto* bars = child<SparklineBars>(*screen, "bars");
    auto* breakdown = child<ProviderBreakdownCard>(*screen, "breakdown");
    const auto barsAt = [&](double t) {
        velmo::test::seekTransitions(*screen, t);
        std::vector<double> heights;
        for (const auto& bar : bars->shownBars()) heights.push_back(bar.rect.height());
        return heights;
    };
    const auto finalHeights = [&] {
        std::vector<double> heights;
        for (const QRectF& r : SparklineBars::barRects(bars->values(), bars->size()))
            heights.push_back(r.height());
        return heights;
    };

    velmo::ui::StatTile* requests = screen->tiles()[0];
    const QImage zero = requests->grab().toImage();
    screen->refreshTiles();
    // What the screen reports is final at once.
    EXPECT_EQ(screen->tiles()[0]->value(), QStringLiteral("1"));
    EXPECT_EQ(screen->tiles()[2]->value(), QStringLiteral("$0.02"));
    EXPECT_EQ(bars->values().at(13), 1);
    EXPECT_EQ(breakdown->legendTexts(), QStringList{QStringLiteral("Anthropic 1")});
    // Tiles 1-5, the bars and the segments move, all in the live timing; the uptime does not.
    const auto transitions = screen->findChildren<velmo::ui::Transition*>();
    int running = 0;
    for (const auto* t : transitions) {
        if (!t->isRunning()) continue;
        ++running;
        EXPECT_EQ(t->duration(), 250);
        EXPECT_EQ(t->easingCurve().type(), QEasingCurve::InOutQuad);
    }
    EXPECT_EQ(running, 3 + 2);  // the requests, tokens and cost tiles (errors and streams stay 0)
    EXPECT_FALSE(screen->tiles()[5]->findChild<velmo::ui::Transition*>()->isRunning());

    // The tile rolls from the old value to the new one; from nothing, the bars grow from the
    // baseline and the segment from no width.
    EXPECT_EQ(barsAt(0).at(13), 0);
    EXPECT_EQ(requests->grab().toImage(), zero);
    EXPECT_DOUBLE_EQ(barsAt(0.5).at(13), 28);  // half of 56 px, halfway along the symmetric curve
    const double halfSegment = breakdown->shownSegments().at(0).second;
    EXPECT_EQ(barsAt(1), finalHeights());
    EXPECT_GT(halfSegment, 0);
    EXPECT_DOUBLE_EQ(halfSegment, breakdown->shownSegments().at(0).second / 2);
    const QImage rolled = requests->grab().toImage();
    requests->setValue(QStringLiteral("2"));  // and back, both at once: the tile at rest
    requests->setValue(QStringLiteral("1"));
    EXPECT_EQ(rolled, requests->grab().toImage());
    EXPECT_EQ(velmo::test::runningTransitions(*screen), 0);

    // The same figures again: nothing moves, no timer runs.
    screen->refreshTiles();
    EXPECT_EQ(velmo::test::runningTransitions(*screen), 0);

    // New figures: the move starts where the painting was and ends at the new values.
    const auto before = barsAt(1);
    meter().record(record(now, ProviderID::openai, 5, 5, 0.0));
    meter().record(record(now, ProviderID::openai, 5, 5, 0.0));
    screen->refreshTiles();
    EXPECT_EQ(screen->tiles()[0]->value(), QStringLiteral("3"));
    EXPECT_EQ(barsAt(0), before);
    const auto middle = barsAt(0.5);
    EXPECT_DOUBLE_EQ(middle.at(13), (before.at(13) + finalHeights().at(13)) / 2);
    EXPECT_DOUBLE_EQ(middle.at(14), (before.at(14) + finalHeights().at(14)) / 2);
    EXPECT_EQ(barsAt(1), finalHeights());

    // Hiding the screen ends a move at once.
    meter().record(record(now, ProviderID::openai, 5, 5, 0.0));
    screen->refreshTiles();
    EXPECT_GT(velmo::test::runningTransitions(*screen), 0);
    screen->hide();
    EXPECT_EQ(velmo::test::runningTransitions(*screen), 0);
    EXPECT_EQ(barsAt(0), finalHeights());
}

// Once the chart holds traffic, the ticks of a minute without a new request change no figure and
// start no move; when the next minute begins, the bars shift by one.
TEST_F(DashboardViewTest, AChartFullOfTrafficStandsStillUntilTheMinuteTurns) {
    velmo::test::FrozenAnimationClock clockStandsStill;
    const auto start = clock.now();  // the first second of a minute
    for (int age = 600; age > 0; age -= 7)
        meter().record(record(start - std::chrono::seconds(age), ProviderID::openai, 1, 1, 0.0));
    auto screen = view();
    screen->resize(900, 1000);
    screen->show();
    QCoreApplication::processEvents();
    auto* bars = child<SparklineBars>(*screen, "bars");
    screen->refreshTiles();
    velmo::test::seekTransitions(*screen, 1);
    const std::vector<std::int64_t> shown = bars->values();
    ASSERT_GE(std::count_if(shown.begin(), shown.end(), [](std::int64_t v) { return v > 0; }), 10);

    for (int second = 1; second < 60; ++second) {
        clock.set(start + std::chrono::seconds(second));
        screen->refreshTiles();
        EXPECT_EQ(bars->values(), shown) << second;
        EXPECT_EQ(velmo::test::runningTransitions(*screen), 0) << second;
    }

    clock.set(start + std::chrono::seconds(60));
    screen->refreshTiles();
    std::vector<std::int64_t> shifted(shown.begin() + 1, shown.end());
    shifted.push_back(0);
    EXPECT_EQ(bars->values(), shifted);
    EXPECT_TRUE(child<velmo::ui::Transition>(*bars, "barsMove")->isRunning());
}

// Starting and stopping: the texts, the endpoint and the controls change at once, while the card's
// painting (the endpoint's box growing and shrinking, the dot and the button's fill) follows in the
// state-change timing and ends at the new layout. The uptime tile changes without any animation.
TEST_F(DashboardViewTest, TheServerCardMovesToItsNewLayoutWhenTheServerStartsAndStops) {
    core::Clock::install(nullptr);
    velmo::test::FrozenAnimationClock clockStandsStill;
    auto& server = env.environment.server();
    env.settings().setServerPort(velmo::test::freeLoopbackPort());
    auto screen = view();
    screen->resize(900, 1400);
    screen->show();
    QCoreApplication::processEvents();
    auto* card = child<ServerCard>(*screen, "serverCard");
    auto* reveal = child<velmo::ui::Transition>(*card, "revealMove");
    auto* box = qobject_cast<QWidget*>(reveal->parent());
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isHidden());
    const auto settle = [&](double t) {
        velmo::test::seekTransitions(*card, t);
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();  // the layouts follow the box
        return card->height();
    };
    const int stoppedHeight = settle(1);

    QTest::mouseClick(child<QAbstractButton>(*card, "startStop"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return server.state().kind == ServerController::State::Kind::running; }));
    EXPECT_TRUE(card->showsEndpoint());
    EXPECT_EQ(card->buttonText(), QStringLiteral("Stop"));
    EXPECT_EQ(velmo::test::runningTransitions(*card), 3);  // the box, the dot and the button's fill
    EXPECT_EQ(reveal->duration(), 150);
    EXPECT_EQ(reveal->easingCurve().type(), QEasingCurve::OutQuad);
    EXPECT_EQ(settle(0), stoppedHeight);
    const int halfway = settle(0.5);
    const int runningHeight = settle(1);
    EXPECT_GT(halfway, stoppedHeight);
    EXPECT_LT(halfway, runningHeight);
    const auto* endpoint = card->findChild<velmo::ui::CopyField*>();
    ASSERT_TRUE(endpoint);
    EXPECT_TRUE(endpoint->isVisible());
    EXPECT_GE(box->geometry().bottom(), endpoint->mapTo(card, endpoint->rect().bottomLeft()).y());
    EXPECT_EQ(velmo::test::runningTransitions(*card), 0);

    // The uptime tile changes at once at every tick.
    screen->refreshTiles();
    EXPECT_EQ(screen->tiles()[5]->value().right(1), QStringLiteral("s"));
    EXPECT_FALSE(screen->tiles()[5]->findChild<velmo::ui::Transition*>()->isRunning());

    QTest::mouseClick(child<QAbstractButton>(*card, "startStop"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return server.state().kind == ServerController::State::Kind::stopped; }));
    // Gone at once for the keyboard and screen readers, while its picture leaves.
    EXPECT_FALSE(card->showsEndpoint());
    EXPECT_FALSE(endpoint->isVisible());
    EXPECT_FALSE(box->isHidden());
    EXPECT_EQ(settle(0), runningHeight);
    EXPECT_LT(settle(0.5), runningHeight);
    EXPECT_EQ(settle(1), stoppedHeight);
    EXPECT_TRUE(box->isHidden());
}
