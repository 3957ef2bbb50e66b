#include "app/AppSettings.h"

#include "support/TempDir.h"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>

using velmo::app::AppSettings;
using velmo::test::TempDir;

namespace {

class Settings : public ::testing::Test {
protected:
    TempDir m_tmp;
    QString m_file = QString::fromStdString((m_tmp.path() / "VelmoRouter.conf").string());

    QStringList storedKeys() const { return QSettings(m_file, QSettings::IniFormat).allKeys(); }
};

}  // namespace

TEST_F(Settings, AbsentKeysReadAsDefaultsAndStayAbsent) {
    AppSettings s(m_file);
    EXPECT_EQ(s.serverPort(), 8787);
    EXPECT_FALSE(s.bindLAN());
    EXPECT_FALSE(s.autoStartServer());
    EXPECT_TRUE(s.keepServingWhenClosed());
    EXPECT_TRUE(s.menuBarExtraEnabled());
    EXPECT_EQ(s.selectedSection(), "Dashboard");
    EXPECT_FALSE(s.logBodiesRevealed());
    EXPECT_TRUE(storedKeys().isEmpty());
    EXPECT_FALSE(std::filesystem::exists(m_file.toStdString()));
}

TEST_F(Settings, WritesPersistAndSignalTheKey) {
    {
        AppSettings s(m_file);
        QSignalSpy spy(&s, &AppSettings::changed);
        s.setServerPort(9000);
        s.setBindLAN(true);
        s.setAutoStartServer(true);
        s.setKeepServingWhenClosed(false);
        s.setMenuBarExtraEnabled(false);
        s.setSelectedSection("Models");
        ASSERT_EQ(spy.count(), 6);
        const QStringList expected{"serverPort",          "bindLAN",
                                   "autoStartServer",     "keepServingWhenClosed",
                                   "menuBarExtraEnabled", "selectedSection"};
        for (int i = 0; i < spy.count(); ++i) EXPECT_EQ(spy.at(i).at(0).toString(), expected.at(i));
    }
    AppSettings again(m_file);
    EXPECT_EQ(again.serverPort(), 9000);
    EXPECT_TRUE(again.bindLAN());
    EXPECT_TRUE(again.autoStartServer());
    EXPECT_FALSE(again.keepServingWhenClosed());
    EXPECT_FALSE(again.menuBarExtraEnabled());
    EXPECT_EQ(again.selectedSection(), "Models");
}

TEST_F(Settings, WritingTheValueInEffectStoresItButSignalsNothing) {
    AppSettings s(m_file);
    QSignalSpy spy(&s, &AppSettings::changed);
    s.setKeepServingWhenClosed(true);  // the default
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(s.contains("keepServingWhenClosed"));
    s.setKeepServingWhenClosed(false);
    s.setKeepServingWhenClosed(false);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(Settings, UnknownSectionIsKeptAsWritten) {
    AppSettings s(m_file);
    s.setSelectedSection("models");
    EXPECT_EQ(AppSettings(m_file).selectedSection(), "models");
}

TEST_F(Settings, UnreadableValuesReadAsDefaults) {
    std::ofstream(m_file.toStdString())
        << "[General]\nserverPort=eighty\nbindLAN=maybe\nkeepServingWhenClosed=0\n";
    AppSettings s(m_file);
    EXPECT_EQ(s.serverPort(), 8787);
    EXPECT_FALSE(s.bindLAN());
    EXPECT_FALSE(s.keepServingWhenClosed());
}

TEST_F(Settings, RevealedBodiesLastOneSessionOnly) {
    {
        AppSettings s(m_file);
        QSignalSpy spy(&s, &AppSettings::changed);
        s.setLogBodiesRevealed(true);
        EXPECT_TRUE(s.logBodiesRevealed());
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toString(), "logBodiesRevealed");
    }
    EXPECT_FALSE(storedKeys().contains("logBodiesRevealed"));
    EXPECT_FALSE(AppSettings(m_file).logBodiesRevealed());
}
