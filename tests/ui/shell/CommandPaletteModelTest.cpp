/*
 * Checks the command palette's row model: how a query filters its rows, the IDs, subtitles and
 * symbols each row carries, how the highlight moves, and what running a row does. The model is
 * built on the test environment's server, catalog and settings. Its copy callback records the
 * copied text in `copied` instead of using the clipboard. One model serves each whole test, so
 * each setQuery replaces the filter set before it.
 */
#include "ui/shell/CommandPaletteModel.h"

#include "app/AppSettings.h"
#include "app/ServerController.h"
#include "core/ModelCatalog.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <vector>

using velmo::ui::CommandPaletteModel;
using velmo::ui::PaletteAction;
using State = velmo::app::ServerController::State;

namespace {

class CommandPaletteModelTest : public ::testing::Test {
protected:
    velmo::test::TestEnvironment env;
    std::vector<QString> copied;
    // Each copy the model makes is appended to `copied`, in order.
    CommandPaletteModel model{env.environment.server(), env.environment.catalog(), env.settings(),
                              [this](const QString& text) { copied.push_back(text); }};

    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (const auto& row : model.rows()) out.push_back(row.title);
        return out;
    }
    // The first `count` catalog models whose namespaced ID starts with `provider`, kept in catalog
    // order.
    std::vector<QString> firstModelIDs(const char* provider, std::size_t count) const {
        std::vector<QString> out;
        for (const auto& m : env.environment.catalog().all())
            if (out.size() < count &&
                QString::fromStdString(m.namespacedID()).startsWith(QLatin1String(provider)))
                out.push_back(QString::fromStdString(m.namespacedID()));
        return out;
    }
};

}  // namespace

TEST_F(CommandPaletteModelTest, FilterTable) {
    // With an empty query, only the first catalog model joins the eight fixed rows.
    const QString firstModel = QString::fromStdString(env.environment.catalog().all().front().namespacedID());
    const std::vector<QString> goRows = {"Go to Dashboard", "Go to Models",     "Go to Requests",
                                         "Go to Keys",      "Go to Playground", "Go to Docs"};
    struct Case {
        QString query;
        std::vector<QString> expected;
    };
    // Leading and trailing spaces and tabs are trimmed, and case is ignored. For example, "  go to
    // " gives all six Go rows, and "GO TO KEY" gives only Go to Keys.
    const Case cases[] = {
        {"",
         {"Start Server", "Copy Endpoint URL", "Go to Dashboard", "Go to Models", "Go to Requests",
          "Go to Keys", "Go to Playground", "Go to Docs", firstModel}},
        {"  go to  ", goRows},
        {"\tgo to\t", goRows},
        {"GO TO KEY", {"Go to Keys"}},
        {"copy model id", {}},                     // subtitles are not searched
        {"go-Docs", {}},                           // nor ids
        {"go to\n", {}},                           // a line break is not trimmed
        {"openai/", firstModelIDs("openai/", 9)},  // catalog order, cut to nine
        {"endpoint", {"Copy Endpoint URL"}},
        {"server", {"Start Server"}},
    };
    for (const Case& c : cases) {
        model.setQuery(c.query);
        EXPECT_EQ(titles(), c.expected) << c.query.toStdString();
    }
    // Makes sure the catalog holds at least nine openai models, so the cut to nine was really
    // tested.
    ASSERT_EQ(firstModelIDs("openai/", 9).size(), 9u);
}

TEST_F(CommandPaletteModelTest, RowsCarryIdsSubtitlesAndSymbols) {
    const auto rows = model.rows();
    // The empty query gives the eight fixed rows plus one model row.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0].id, "server");
    EXPECT_EQ(rows[0].subtitle, "");  // stopped: no port
    EXPECT_EQ(rows[0].systemImage, "power");
    EXPECT_EQ(rows[1].id, "copy-endpoint");
    EXPECT_EQ(rows[1].subtitle, "http://localhost:8787/v1");
    EXPECT_EQ(rows[1].systemImage, "doc.on.doc");
    EXPECT_EQ(rows[2].id, "go-Dashboard");
    EXPECT_EQ(rows[2].systemImage, "gauge.with.dots.needle.50percent");
    EXPECT_EQ(rows[7].id, "go-Docs");
    EXPECT_EQ(rows[7].systemImage, "book");
    EXPECT_TRUE(rows[8].id.startsWith("model-"));
    EXPECT_EQ(rows[8].id, "model-" + rows[8].title);
    EXPECT_EQ(rows[8].subtitle, "Copy model ID");
    EXPECT_EQ(rows[8].systemImage, "square.grid.2x2");
}

TEST_F(CommandPaletteModelTest, HighlightMovesWithinTheRowsAndResetsOnTyping) {
    // moveUp on row 0 stays at 0.
    model.setQuery("go to");  // six rows
    model.moveUp();
    EXPECT_EQ(model.highlighted(), 0);
    for (int i = 0; i < 10; ++i) model.moveDown();
    EXPECT_EQ(model.highlighted(), 5);  // stays on the last row
    model.hover(2);
    EXPECT_EQ(model.highlighted(), 2);
    // Any change to the query, even one trailing space, puts the highlight back on row 0.
    model.setQuery("go to ");
    EXPECT_EQ(model.highlighted(), 0);

    model.setQuery("no such command");
    model.moveDown();
    // With no rows the highlight is -1, and moveDown leaves it there.
    EXPECT_EQ(model.highlighted(), -1);
    EXPECT_FALSE(model.runHighlighted());  // nothing runs; the palette stays open
    model.moveUp();
    // moveUp with no rows gives 0, as the test expects.
    EXPECT_EQ(model.highlighted(), 0);
}

TEST_F(CommandPaletteModelTest, CommandsActOnTheSettingsAndTheClipboard) {
    model.setQuery("go to req");
    ASSERT_TRUE(model.runHighlighted());
    EXPECT_EQ(env.settings().selectedSection(), "Requests");

    // The port is read when the copy runs, so the copied URL carries 9000.
    env.settings().setServerPort(9000);
    model.setQuery("copy endpoint");
    ASSERT_TRUE(model.runHighlighted());
    model.setQuery("");
    const QString firstModel = model.rows()[8].title;
    // Runs row 8, the first model, whatever is highlighted; index 9 is past the last row, so run
    // returns false.
    ASSERT_TRUE(model.run(8));
    EXPECT_EQ(copied, (std::vector<QString>{"http://localhost:9000/v1", firstModel}));
    EXPECT_FALSE(model.run(9));
}

TEST_F(CommandPaletteModelTest, ServerRowFollowsTheServerState) {
    auto& server = env.environment.server();
    env.settings().setServerPort(velmo::test::freeLoopbackPort());
    model.setQuery("");
    // With an empty query, row 0, the server row, is highlighted, so runHighlighted toggles the
    // server.
    ASSERT_TRUE(model.runHighlighted());  // toggle: starts
    // The state is starting as soon as the toggle returns; the start then finishes asynchronously.
    EXPECT_EQ(server.state().kind, State::Kind::starting);
    EXPECT_EQ(model.rows()[0].title, "Stop Server");  // a start under way is stopped by this row
    EXPECT_EQ(model.rows()[0].subtitle, "");
    ASSERT_TRUE(velmo::test::spinUntil([&] { return server.state().kind != State::Kind::starting; }));
    ASSERT_EQ(server.state().kind, State::Kind::running) << server.state().message;
    EXPECT_EQ(model.rows()[0].title, "Stop Server");
    // Once running, the subtitle shows the port that was set.
    EXPECT_EQ(model.rows()[0].subtitle, QString("Port %1").arg(env.settings().serverPort()));

    ASSERT_TRUE(model.runHighlighted());  // toggle: stops
    // Stopping is asynchronous too, so the test polls until the server is stopped.
    ASSERT_TRUE(velmo::test::spinUntil([&] { return server.state().kind == State::Kind::stopped; }));
    EXPECT_EQ(model.rows()[0].title, "Start Server");
    EXPECT_EQ(model.rows()[0].subtitle, "");
}
