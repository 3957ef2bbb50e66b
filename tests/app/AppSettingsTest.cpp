/*
 * Tests AppSettings against an INI file in a temporary folder. Getters return defaults for absent
 * or unparsable keys without creating the file. Each setter stores its key, but emits changed with
 * that Key only when the value in effect differs. logBodiesRevealed lasts for one instance only. A
 * fresh AppSettings on the same path shows what reached the disk.
 */
#include "app/AppSettings.h"

#include "support/TempDir.h"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <utility>

using velmo::app::AppSettings;
using velmo::test::TempDir;

namespace {

class AppSettingsTest : public ::testing::Test {
protected:
    TempDir m_tmp;
    // The path comes from m_tmp, which is declared first and therefore built first, so the folder
    // exists when m_file is initialised.
    QString m_file = QString::fromStdString((m_tmp.path() / "VelmoRouter.conf").string());

    // Reads the file through a separate QSettings rather than through AppSettings, so the checks
    // see what is really stored and not what the object holds in memory.
    QStringList storedKeys() const { return QSettings(m_file, QSettings::IniFormat).allKeys(); }
};

}  // namespace

TEST_F(AppSettingsTest, AbsentKeysReadAsDefaultsAndStayAbsent) {
    AppSettings s(m_file);
    EXPECT_EQ(s.serverPort(), 8787);
    EXPECT_FALSE(s.bindLAN());
    EXPECT_FALSE(s.autoStartServer());
    EXPECT_TRUE(s.keepServingWhenClosed());
    EXPECT_TRUE(s.menuBarExtraEnabled());
    EXPECT_EQ(s.selectedSection(), "Dashboard");
    EXPECT_FALSE(s.logBodiesRevealed());
    EXPECT_TRUE(storedKeys().isEmpty());
    // Reading defaults must not create the file at all.
    EXPECT_FALSE(std::filesystem::exists(m_file.toStdString()));
}

TEST_F(AppSettingsTest, WritesPersistAndSignalTheKey) {
    {
        AppSettings s(m_file);
        QSignalSpy spy(&s, &AppSettings::changed);
        s.setServerPort(9000);
        s.setBindLAN(true);
        s.setAutoStartServer(true);
        s.setKeepServingWhenClosed(false);
        s.setMenuBarExtraEnabled(false);
        s.setSelectedSection("Models");
        // Six setters, each moving a value away from its default, give exactly six signals in call
        // order. ASSERT keeps the loop below from indexing past what was emitted.
        ASSERT_EQ(spy.count(), 6);
        using Key = AppSettings::Key;
        const std::pair<Key, const char*> expected[] = {
            {Key::serverPort, "serverPort"},
            {Key::bindLAN, "bindLAN"},
            {Key::autoStartServer, "autoStartServer"},
            {Key::keepServingWhenClosed, "keepServingWhenClosed"},
            {Key::menuBarExtraEnabled, "menuBarExtraEnabled"},
            {Key::selectedSection, "selectedSection"},
        };
        for (int i = 0; i < spy.count(); ++i) {
            // The signal's first argument is a Key carried in a QVariant. It must map to the
            // expected stored name, and that name must be present in the settings.
            const auto key = spy.at(i).at(0).value<Key>();
            EXPECT_EQ(key, expected[i].first) << i;
            EXPECT_STREQ(AppSettings::storedName(key), expected[i].second);
            EXPECT_TRUE(s.contains(QString::fromLatin1(expected[i].second))) << expected[i].second;
        }
    }
    // The inner block has destroyed the first instance, so this new one reads only what reached
    // the file.
    AppSettings again(m_file);
    EXPECT_EQ(again.serverPort(), 9000);
    EXPECT_TRUE(again.bindLAN());
    EXPECT_TRUE(again.autoStartServer());
    EXPECT_FALSE(again.keepServingWhenClosed());
    EXPECT_FALSE(again.menuBarExtraEnabled());
    EXPECT_EQ(again.selectedSection(), "Models");
}

TEST_F(AppSettingsTest, WritingTheValueInEffectStoresItButSignalsNothing) {
    AppSettings s(m_file);
    QSignalSpy spy(&s, &AppSettings::changed);
    // Writing the default stores the key even though the value in effect does not change, so there
    // is no signal but contains is true. The repeated false below adds nothing, so the count ends
    // at 1.
    s.setKeepServingWhenClosed(true);  // the default
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(s.contains("keepServingWhenClosed"));
    s.setKeepServingWhenClosed(false);
    s.setKeepServingWhenClosed(false);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(AppSettingsTest, UnknownSectionIsKeptAsWritten) {
    AppSettings s(m_file);
    s.setSelectedSection("models");
    EXPECT_EQ(AppSettings(m_file).selectedSection(), "models");
}

TEST_F(AppSettingsTest, UnreadableValuesReadAsDefaults) {
    std::ofstream(m_file.toStdString())
        << "[General]\nserverPort=eighty\nbindLAN=maybe\nkeepServingWhenClosed=0\n";
    AppSettings s(m_file);
    EXPECT_EQ(s.serverPort(), 8787);
    EXPECT_FALSE(s.bindLAN());
    EXPECT_FALSE(s.keepServingWhenClosed());
}

TEST_F(AppSettingsTest, RevealedBodiesLastOneSessionOnly) {
    {
        AppSettings s(m_file);
        QSignalSpy spy(&s, &AppSettings::changed);
        s.setLogBodiesRevealed(true);
        EXPECT_TRUE(s.logBodiesRevealed());
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).value<AppSettings::Key>(), AppSettings::Key::logBodiesRevealed);
    }
    // Once the instance is gone, the flag was never written to the file, and a new instance reads
    // false.
    EXPECT_FALSE(storedKeys().contains("logBodiesRevealed"));
    EXPECT_FALSE(AppSettings(m_file).logBodiesRevealed());
}
