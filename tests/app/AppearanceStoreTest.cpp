/*
 * Tests AppearanceStore over the appearance file of a PersistenceService in a temporary folder.
 * Without a file it reports defaults and writes nothing. Each setter signals and writes all three
 * values, even when the value is unchanged, and setFontSize clamps its input. A file with any
 * invalid part gives all three defaults and is not rewritten. New stores on the same persistence
 * show what the file holds.
 */
#include "app/AppearanceStore.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>

using velmo::app::AppearanceStore;
using velmo::core::AccentChoice;
using velmo::core::PersistenceService;
using velmo::core::ThemeMode;
using velmo::test::readAll;
using velmo::test::TempDir;
namespace fs = std::filesystem;

namespace {

class AppearanceStoreTest : public ::testing::Test {
protected:
    TempDir m_tmp;
    PersistenceService m_persistence{m_tmp.path() / "VelmoRouter"};
    fs::path m_file = m_persistence.fileURL(PersistenceService::kAppearanceFile);

    // Binary mode writes the bytes exactly, so the bad-file cases can compare readAll against what
    // was written.
    void write(std::string_view text) { std::ofstream(m_file, std::ios::binary) << text; }
};

}  // namespace

TEST_F(AppearanceStoreTest, DefaultsWithoutFileAndNothingWrittenUntilAChange) {
    AppearanceStore store(m_persistence);
    EXPECT_EQ(store.themeMode(), ThemeMode::system);
    EXPECT_EQ(store.accent(), AccentChoice::cyan);
    EXPECT_EQ(store.fontSize(), 13.0);
    EXPECT_FALSE(fs::exists(m_file));

    int themeSignals = 0;
    QObject::connect(&store, &AppearanceStore::themeModeChanged, [&] { ++themeSignals; });
    store.setThemeMode(ThemeMode::system);  // the same value still publishes and writes
    EXPECT_EQ(themeSignals, 1);
    // The file is pretty-printed with its keys sorted and fontSize written as the integer 13, and
    // it ends in a newline.
    EXPECT_EQ(readAll(m_file),
              "{\n  \"accent\" : \"cyan\",\n  \"fontSize\" : 13,\n  \"themeMode\" : \"system\"\n}\n");
}

TEST_F(AppearanceStoreTest, AssignmentsClampAndRoundTrip) {
    {
        AppearanceStore store(m_persistence);
        store.setAccent(AccentChoice::copper);
        store.setThemeMode(ThemeMode::dark);
        const std::pair<double, double> sizes[] = {
            {20, 16}, {11.5, 12}, {14.5, 14.5}, {std::numeric_limits<double>::quiet_NaN(), 12}};
        for (auto [in, kept] : sizes) {
            store.setFontSize(in);
            EXPECT_EQ(store.fontSize(), kept) << in;
            // A second store reads the file after every assignment, so the clamped value must be
            // what was written, not only what is held in memory.
            EXPECT_EQ(AppearanceStore(m_persistence).fontSize(), kept) << "file after " << in;
        }
    }
    AppearanceStore reloaded(m_persistence);
    EXPECT_EQ(reloaded.themeMode(), ThemeMode::dark);
    EXPECT_EQ(reloaded.accent(), AccentChoice::copper);
}

TEST_F(AppearanceStoreTest, HandWrittenOrBadFiles) {
    // An out-of-range size is taken as read, until the next assignment clamps it.
    write(R"({"accent":"sky","fontSize":20,"themeMode":"light"})");
    AppearanceStore big(m_persistence);
    EXPECT_EQ(big.fontSize(), 20);
    EXPECT_EQ(big.accent(), AccentChoice::sky);
    // Reassigning the same value sends it through the clamp, which turns 20 into 16.
    big.setFontSize(big.fontSize());
    EXPECT_EQ(big.fontSize(), 16);

    // Any bad part gives all three defaults, and the file is left as it was.
    for (const char* bad : {R"({"accent":"blue","fontSize":14,"themeMode":"dark"})",
                            R"({"accent":"sky","themeMode":"dark"})", "{not json", ""}) {
        write(bad);
        AppearanceStore store(m_persistence);
        EXPECT_EQ(store.themeMode(), ThemeMode::system) << bad;
        EXPECT_EQ(store.accent(), AccentChoice::cyan) << bad;
        EXPECT_EQ(store.fontSize(), 13.0) << bad;
        EXPECT_EQ(readAll(m_file), bad);
    }
}
