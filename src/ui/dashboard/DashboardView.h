#pragma once

#include "core/UsageMeter.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

class QVBoxLayout;

namespace velmo::app {
class AppSettings;
class KeyVaultStore;
class LocalKeysStore;
class ServerController;
}  // namespace velmo::app

namespace velmo::ui {

class OnboardingCard;
class ProviderBreakdownCard;
class SparklineCard;
class StatTile;

// The Dashboard: header, the onboarding card while no provider key is stored, the server card, six
// statistic tiles, the requests-per-minute chart and the per-provider breakdown. It polls the usage
// meter once a second (the first tick one second after it is shown); each read copies only the
// figures shown, under the meter's short lock, on the GUI thread.
class DashboardView final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRefreshPeriod{1000};
    static constexpr int kMaxColumnWidth = 860;
    // The chart's bars: the minute now running and the 14 whole minutes before it.
    static constexpr int kChartMinutes = 15;

    // Every object must outlive the screen.
    DashboardView(app::ServerController& server, app::KeyVaultStore& vault, app::LocalKeysStore& localKeys,
                  app::AppSettings& settings, QWidget* parent = nullptr);

    // The action of each tick: reads the uptime and, in one go, today's figures from the meter.
    void refreshTiles();

    // True while some built-in provider has a key in the vault (the onboarding card is hidden).
    bool hasAnyProviderKey() const;
    bool showsOnboarding() const;

    // The tiles in display order: requests, tokens, cost, errors, active streams, uptime.
    const std::array<StatTile*, 6>& tiles() const { return m_tiles; }
    const QTimer& refreshTimer() const { return m_refresh; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class TileGrid;

    void updateOnboarding();

    app::ServerController& m_server;
    app::KeyVaultStore& m_vault;
    QTimer m_refresh;
    OnboardingCard* m_onboarding;
    std::array<StatTile*, 6> m_tiles{};
    SparklineCard* m_sparkline;
    ProviderBreakdownCard* m_breakdown;
};

}  // namespace velmo::ui
