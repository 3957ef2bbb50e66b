/*
 * Tests the documentation screen by writing Markdown files into a temporary directory, building a
 * screen over them and checking what it shows once shown. The fixture owns the directory, the
 * settings, a server controller and the two candidate paths: a bundle copy and "docs/API.md"
 * resolved against a working directory that `screen` switches into. Reading happens on showing, so
 * each test writes its files before calling `show`. An optional page cache, shared between
 * screens, lets a later screen take back a document an earlier one built. The helpers locate the
 * empty state, hero and document by object name so tests can tell which state is on screen.
 */
#include "ui/docs/DocsView.h"

#include "app/AppSettings.h"
#include "app/AppearanceStore.h"
#include "app/ServerController.h"
#include "core/PersistenceService.h"
#include "support/FreePort.h"
#include "ui/components/CopyButton.h"
#include "ui/components/EmptyState.h"
#include "ui/docs/CodeCard.h"
#include "ui/docs/DocsHero.h"
#include "ui/docs/DocsPageCache.h"
#include "ui/docs/MarkdownText.h"
#include "ui/support/FindChild.h"
#include "ui/support/GuiEnvironment.h"
#include "ui/theme/Appearance.h"
#include "ui/theme/Theme.h"
#include "ui/theme/VelmoColor.h"

#include "support/TempDir.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPointer>

#include <gtest/gtest.h>

#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmo;
using velmo::test::TempDir;
using velmo::test::widgetsOf;

namespace {

// Creates the parent folders first so a file under a missing "docs" or "bundle" folder can be
// written. Binary mode passes the bytes through untouched, which is how the cases below get
// invalid UTF-8 onto disk; the temporary stream closes and flushes at the end of the statement.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// The number of views the document column holds.
// The screen's parts on show: the empty state, or the header card and the document (null
// otherwise).
ui::EmptyState* shownEmptyState(const ui::DocsView& view) {
    // Unlike the two helpers below, which use findChild and find a descendant whether shown or
    // not, this one goes through shownChild.
    return test::shownChild<ui::EmptyState>(view, "emptyState");
}
ui::DocsHero* shownHero(const ui::DocsView& view) {
    return view.findChild<ui::DocsHero*>(QStringLiteral("hero"));
}
ui::MarkdownText* shownDocument(const ui::DocsView& view) {
    return view.findChild<ui::MarkdownText*>(QStringLiteral("document"));
}

// Each block of the document is one item of its layout. The layout is dereferenced unchecked, so
// the document must already have one.
int blockCount(ui::MarkdownText* document) {
    return document->layout()->count();
}

// Members initialise in declaration order, and that order matters: `dir` first because every path
// below uses it, and `settings` before `server` because the controller is built from it.
struct DocsViewTest : ::testing::Test {
    TempDir dir;
    app::AppSettings settings{qpath(dir.path() / "settings.ini")};
    app::ServerController server{settings, core::PersistenceService(dir.path() / "data")};
    std::filesystem::path resource = dir.path() / "bundle" / "API.md";
    std::filesystem::path cwd = dir.path() / "cwd";

    // A screen reading the bundle copy `resource` and "docs/API.md" under `cwd`.
    std::unique_ptr<ui::DocsView> screen(ui::DocsPageCache* pages = nullptr) {
        std::filesystem::create_directories(cwd);
        QDir::setCurrent(qpath(cwd));
        ui::DocsView::Sources sources{qpath(resource), QStringLiteral("docs/API.md")};
        auto view = std::make_unique<ui::DocsView>(server, settings, sources, pages);
        view->resize(900, 700);
        return view;
    }
    // Captured at construction, before any `screen` call moves the working directory, so the
    // destructor can put it back and later tests do not inherit `cwd`.
    const QString startDirectory = QDir::currentPath();
    ~DocsViewTest() override { QDir::setCurrent(startDirectory); }
};

// Each case answers one question: does the bundle copy win over the folder, and which failures
// fall through to the next source.
TEST_F(DocsViewTest, ReadsTheBundleCopyThenTheWorkingDirectoryElseShowsTheEmptyState) {
    struct Case {
        const char* name;
        std::optional<std::string> bundle;
        std::optional<std::string> working;
        std::optional<QString> shown;  // none: the empty state
    };
    const std::vector<Case> cases = {
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"bundle wins", "## From the bundle\n", "## From the folder\n",
         QStringLiteral("## From the bundle\n")},
        {"folder only", std::nullopt, "## From the folder\n", QStringLiteral("## From the folder\n")},
        {"bundle not UTF-8", std::string("## Bad \xff\xfe\n"), "## From the folder\n",
         QStringLiteral("## From the folder\n")},
        {"both not UTF-8", std::string("\xc3"), std::string("\xc3("), std::nullopt},
        {"empty bundle", "", "## From the folder\n", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sources are wiped on every round so a file left by an earlier case cannot leak into
        // this one.
        std::filesystem::remove_all(resource.parent_path());
        std::filesystem::remove_all(cwd);
        if (c.bundle) writeFile(resource, *c.bundle);
        if (c.working) writeFile(cwd / "docs" / "API.md", *c.working);
        auto view = screen();
        // Until the first showing nothing has been read, so even a case with a valid file starts
        // on the empty state.
        EXPECT_NE(shownEmptyState(*view), nullptr) << "empty until the first load";
        view->show();
        EXPECT_EQ(view->markdown(), c.shown);
        if (!c.shown) {
            ASSERT_NE(shownEmptyState(*view), nullptr);
            EXPECT_EQ(shownEmptyState(*view)->systemImage(), "book");
            EXPECT_EQ(shownEmptyState(*view)->title(), "API reference unavailable");
            EXPECT_EQ(shownEmptyState(*view)->message(), "docs/API.md was not found in the app bundle.");
            EXPECT_EQ(shownHero(*view), nullptr);
        } else {
            EXPECT_EQ(shownEmptyState(*view), nullptr);
            ASSERT_NE(shownHero(*view), nullptr);
            ASSERT_NE(shownDocument(*view), nullptr);
            // An empty bundle file still counts as found: it wins over the folder and gives a hero
            // and a document with zero blocks, rather than the empty state.
            if (c.shown->isEmpty()) {
                EXPECT_EQ(blockCount(shownDocument(*view)), 0);
            }
        }
    }
}

TEST_F(DocsViewTest, TheCompiledInReferenceIsTheDocument) {
    // With no sources given, the screen reads the reference built into the program. More than 20
    // blocks shows the whole reference was parsed, not just its title.
    auto view = std::make_unique<ui::DocsView>(server, settings);
    view->show();
    ASSERT_TRUE(view->markdown());
    EXPECT_TRUE(view->markdown()->startsWith(QStringLiteral("# Velmo Router API")))
        << view->markdown()->left(40).toStdString();
    EXPECT_GT(blockCount(shownDocument(*view)), 20);
}

TEST_F(DocsViewTest, EveryShowingReadsTheFileAgain) {
    writeFile(cwd / "docs" / "API.md", "first\n");
    auto view = screen();
    view->show();
    EXPECT_EQ(view->markdown(), QStringLiteral("first\n"));
    writeFile(cwd / "docs" / "API.md", "second\n");
    // Rewriting the file does nothing while the screen stays shown. Only a hide and a new show
    // reads it again, and once the file is gone that read falls back to the empty state.
    EXPECT_EQ(view->markdown(), QStringLiteral("first\n")) << "read only when shown";
    view->hide();
    view->show();
    EXPECT_EQ(view->markdown(), QStringLiteral("second\n"));
    std::filesystem::remove(cwd / "docs" / "API.md");
    view->hide();
    view->show();
    EXPECT_FALSE(view->markdown());
    EXPECT_NE(shownEmptyState(*view), nullptr);
}

// With a page cache, a later screen takes back the document an earlier one built while it reads
// the same text, recoloured if the appearance changed meanwhile; an edited file is built afresh.
TEST_F(DocsViewTest, ALaterVisitTakesBackTheDocumentBuiltForTheSameText) {
    writeFile(cwd / "docs" / "API.md", "## Title\n\nSee [the guide](https://x.test/g).\n");
    ui::DocsPageCache pages;
    auto first = screen(&pages);
    first->show();
    // A QPointer goes null when its document is destroyed, so it can check that the cache really
    // kept the document alive.
    QPointer<ui::MarkdownText> built = shownDocument(*first);
    ASSERT_TRUE(built);
    first->hide();
    first->show();
    EXPECT_EQ(shownDocument(*first), built.data()) << "the same text again: the page stays";
    // Destroying the first screen must not destroy the document, because the cache now holds it.
    first.reset();
    ASSERT_TRUE(built);

    // The appearance changes while no screen exists, so any recolouring has to happen when the
    // document is taken back.
    ui::CurrentAppearance::instance().set(ui::Appearance::dark);
    auto second = screen(&pages);
    second->show();
    EXPECT_EQ(shownDocument(*second), built.data());
    EXPECT_TRUE(built->isVisibleTo(second.get()));
    // Two blocks: the "## Title" heading and the paragraph holding the link.
    EXPECT_EQ(blockCount(built), 2);
    const QLabel* paragraph = built->findChildren<QLabel*>().last();
    EXPECT_TRUE(paragraph->text().contains(ui::VelmoColor::accent.resolve().name()))
        << paragraph->text().toStdString();
    // Switching back to light before the next part keeps later assertions, and later tests, on the
    // default appearance.
    ui::CurrentAppearance::instance().set(ui::Appearance::light);
    second.reset();

    writeFile(cwd / "docs" / "API.md", "## Edited\n");
    auto third = screen(&pages);
    third->show();
    ASSERT_NE(shownDocument(*third), nullptr);
    EXPECT_NE(shownDocument(*third), built.data());
    EXPECT_EQ(shownDocument(*third)->markdown(), QStringLiteral("## Edited\n"));
    third.reset();
    // Showing the edited text builds a new document and drops the kept one, so the pointer to the
    // old document goes null.
    EXPECT_TRUE(built.isNull()) << "one document is kept, the latest";
}

// A kept document takes a new text size while it waits: taken back, it is laid out as a document
// built afresh at that size.
TEST_F(DocsViewTest, AKeptDocumentFollowsTheTextSizeWhileItWaits) {
    // Reports no colour scheme, so the Theme built below follows only the store and not the
    // desktop it runs on.
    class NoDesktop final : public ui::ColorSchemeSource {
    public:
        std::optional<Scheme> colorScheme() const override { return std::nullopt; }
    };
    writeFile(
        cwd / "docs" / "API.md",
        "## Title\n\nA paragraph long enough to wrap onto a second line in a column of this width, "
        "and then onto a third one, with `code` in it.\n\n- A bullet\n\n| Field | Meaning |\n|---|---|\n"
        "| model | The namespaced id of the model that answers, or an alias of one. |\n\n"
        "```\ncurl http://localhost:8787/v1/models\n  -H \"Authorization: Bearer KEY\"\n```\n");
    app::AppearanceStore store(core::PersistenceService(dir.path() / "appearance"));
    ui::Theme theme(&store, std::make_unique<NoDesktop>());
    ui::DocsPageCache pages;
    {
        auto first = screen(&pages);
        first->show();
        QCoreApplication::processEvents();
    }
    store.setFontSize(16);
    QCoreApplication::processEvents();

    auto reused = screen(&pages);
    reused->show();
    auto fresh = screen();
    fresh->show();
    QCoreApplication::processEvents();
    // Each label becomes one string of its position relative to the document, its size and its
    // font. Equal lists therefore mean the same layout, label for label.
    const auto geometries = [](const ui::DocsView& view) {
        std::vector<std::string> labels;  // where each text is, how large, in which font
        for (const QLabel* label : shownDocument(view)->findChildren<QLabel*>()) {
            const QRect r(label->mapTo(shownDocument(view), QPoint()), label->size());
            labels.push_back(QStringLiteral("%1,%2 %3x%4 %5")
                                 .arg(r.x())
                                 .arg(r.y())
                                 .arg(r.width())
                                 .arg(r.height())
                                 .arg(label->font().toString())
                                 .toStdString());
        }
        return labels;
    };
    // `fresh` has no cache, so it is built directly at size 16. The reused document has to match
    // it exactly.
    EXPECT_EQ(geometries(*reused), geometries(*fresh));
    EXPECT_EQ(shownDocument(*reused)->height(), shownDocument(*fresh)->height());
    // Puts the size back so the change does not carry into other tests.
    store.setFontSize(core::kDefaultFontSize);
}

TEST_F(DocsViewTest, HeroShowsTheBoundPortWhileRunningElseTheSettingAndTheStoppedBadge) {
    writeFile(cwd / "docs" / "API.md", "text\n");
    auto view = screen();
    view->show();
    ui::DocsHero* hero = shownHero(*view);
    EXPECT_EQ(hero->shownURL(), "http://localhost:8787/v1");
    EXPECT_TRUE(hero->showsStoppedBadge());

    // Failed start (LAN mode without a key): still the badge.
    settings.setBindLAN(true);
    server.start();
    ASSERT_EQ(server.state().kind, app::ServerController::State::Kind::failed);
    EXPECT_TRUE(hero->showsStoppedBadge());
    settings.setBindLAN(false);

    // Stopped, a new port setting shows at once. Running: no badge, and the port the server is
    // bound to, whatever the setting says meanwhile; stopped again, the setting.
    const int port = velmo::test::freeLoopbackPort();
    server.setPort(port);
    EXPECT_EQ(hero->shownURL(), QStringLiteral("http://localhost:%1/v1").arg(port));
    server.start();
    // Starting finishes asynchronously, so the test waits until the state leaves `starting` before
    // checking it.
    ASSERT_TRUE(
        test::spinUntil([&] { return server.state().kind != app::ServerController::State::Kind::starting; }));
    ASSERT_EQ(server.state().kind, app::ServerController::State::Kind::running) << server.state().message;
    EXPECT_FALSE(hero->showsStoppedBadge());
    // While the server is running, the hero keeps the bound port and ignores the new setting.
    // After the toggle stops it, the hero shows the setting, 9123.
    server.setPort(9123);
    EXPECT_EQ(hero->shownURL(), QStringLiteral("http://localhost:%1/v1").arg(port));
    EXPECT_EQ(server.state().port, port);

    server.toggle();
    ASSERT_TRUE(
        test::spinUntil([&] { return server.state().kind == app::ServerController::State::Kind::stopped; }));
    EXPECT_TRUE(hero->showsStoppedBadge());
    EXPECT_EQ(hero->shownURL(), "http://localhost:9123/v1");
}

TEST_F(DocsViewTest, CopyButtonsCopyTheURLAndTheWholeBlock) {
    writeFile(cwd / "docs" / "API.md", "```\nline one\nline two\n```\n");
    auto view = screen();
    view->show();
    test::child<ui::CopyButton>(*shownHero(*view), "copyButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://localhost:8787/v1");
    EXPECT_TRUE(test::child<ui::CopyButton>(*shownHero(*view), "copyButton")->copied());
    auto cards = widgetsOf<ui::CodeCard>(*shownDocument(*view));
    ASSERT_EQ(cards.size(), 1);
    test::child<ui::CopyButton>(*cards[0], "copyButton")->click();
    // The block's text is copied without the newline that comes before the closing fence.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "line one\nline two");
    // The copied mark is temporary, so this waits for it to clear by itself.
    EXPECT_TRUE(
        test::spinUntil([&] { return !test::child<ui::CopyButton>(*cards[0], "copyButton")->copied(); }));
}

TEST_F(DocsViewTest, HeadingLevels) {
    writeFile(cwd / "docs" / "API.md", "# One\n## Two\n### Three\n#### Four\n###### Six\n");
    auto view = screen();
    view->show();
    ui::MarkdownText* document = shownDocument(*view);
    // Five headings give four blocks because the level-1 heading is dropped. Level 2 gets its own
    // font, and levels 3, 4 and 6 share one.
    EXPECT_EQ(blockCount(document), 4) << "a level-1 heading has no view";
    QStringList texts;
    std::vector<QFont> fonts;
    for (QLabel* label : document->findChildren<QLabel*>()) {
        texts << label->text();
        fonts.push_back(label->font());
    }
    ASSERT_EQ(fonts.size(), 4u);
    EXPECT_FALSE(texts.join(u' ').contains(QStringLiteral("One")));
    EXPECT_NE(fonts[0], fonts[1]) << "level 2 has its own look";
    EXPECT_EQ(fonts[1], fonts[2]);
    EXPECT_EQ(fonts[2], fonts[3]);
}

TEST_F(DocsViewTest, AChangeOfAppearanceRecoloursThePageWithoutBuildingItAgain) {
    writeFile(cwd / "docs" / "API.md",
              "## Title\n\nSee [the guide](https://x.test/g) and `code`.\n\n```\nx\n```\n");
    auto view = screen();
    view->show();
    ui::MarkdownText* document = shownDocument(*view);
    ui::DocsHero* hero = shownHero(*view);
    ASSERT_NE(document, nullptr);
    auto* url = hero->findChild<QLabel*>(QStringLiteral("baseURL"));
    auto* code = document->findChild<QLabel*>(QStringLiteral("code"));
    ASSERT_NE(url, nullptr);
    ASSERT_NE(code, nullptr);
    QLabel* paragraph = nullptr;
    for (QLabel* label : document->findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("href"))) paragraph = label;
    ASSERT_NE(paragraph, nullptr);

    // Switching appearance must keep the same document and hero widgets and only recolour them:
    // palettes follow the new colours, and the paragraph's rich text is rewritten with the new
    // colour names.
    ui::CurrentAppearance::instance().set(ui::Appearance::dark);
    EXPECT_EQ(shownDocument(*view), document);
    EXPECT_EQ(shownHero(*view), hero);
    EXPECT_EQ(view->palette().color(QPalette::Window), ui::VelmoColor::background.resolve());
    EXPECT_EQ(url->palette().color(QPalette::WindowText), ui::VelmoColor::accent.resolve());
    EXPECT_EQ(code->palette().color(QPalette::WindowText), ui::VelmoColor::textPrimary.resolve());
    EXPECT_TRUE(paragraph->text().contains(ui::VelmoColor::accent.resolve().name()))
        << paragraph->text().toStdString();
    EXPECT_TRUE(paragraph->text().contains(ui::VelmoColor::surfaceSecondary.resolve().name()));
    // Switching back recolours the same paragraph again and leaves the light appearance in place
    // for the tests that follow.
    ui::CurrentAppearance::instance().set(ui::Appearance::light);
    EXPECT_TRUE(paragraph->text().contains(ui::VelmoColor::accent.resolve().name()));
    EXPECT_EQ(view->palette().color(QPalette::Window), ui::VelmoColor::background.resolve());
}

}  // namespace
