#include "ui/dashboard/DashboardView.h"

#include "app/KeyVaultStore.h"
#include "app/NumberFormat.h"
#include "app/ServerController.h"
#include "core/ProviderID.h"
#include "core/time/Clock.h"
#include "ui/components/SectionHeader.h"
#include "ui/components/StatTile.h"
#include "ui/dashboard/DashboardCharts.h"
#include "ui/dashboard/DashboardText.h"
#include "ui/dashboard/ServerCard.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoMotion.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmo::ui {

// The tiles in as many columns of at least 148 px as the width allows, 12 px apart both ways.
class DashboardView::TileGrid final : public QWidget {
public:
    explicit TileGrid(QWidget* parent) : QWidget(parent), m_grid(new QGridLayout(this)) {
        m_grid->setContentsMargins(0, 0, 0, 0);
        m_grid->setHorizontalSpacing(12);
        m_grid->setVerticalSpacing(12);
    }
    void setTiles(std::vector<QWidget*> tiles) {
        m_items = std::move(tiles);
        relayout(width());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        relayout(event->size().width());
        QWidget::resizeEvent(event);
    }

private:
    void relayout(int width) {
        // Columns of at least 148 px, and never narrower than a tile's own minimum.
        int tileWidth = StatTile::kMinimumWidth;
        for (QWidget* w : m_items)
            tileWidth = std::max({tileWidth, w->minimumWidth(), w->minimumSizeHint().width()});
        const int columns =
            std::max(1, std::min(static_cast<int>(m_items.size()), (width + 12) / (tileWidth + 12)));
        if (columns == m_columns) return;
        m_columns = columns;
        for (QWidget* w : m_items) m_grid->removeWidget(w);
        for (int c = 0; c < m_grid->columnCount(); ++c) m_grid->setColumnStretch(c, 0);
        for (std::size_t i = 0; i < m_items.size(); ++i)
            m_grid->addWidget(m_items[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
        for (int c = 0; c < columns; ++c) m_grid->setColumnStretch(c, 1);
    }

    QGridLayout* m_grid;
    std::vector<QWidget*> m_items;
    int m_columns = 0;
};

DashboardView::DashboardView(app::ServerController& server, app::KeyVaultStore& vault,
                             app::LocalKeysStore& localKeys, app::AppSettings& settings, QWidget* parent)
    : QWidget(parent), m_server(server), m_vault(vault) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAccessibleName(QStringLiteral("Dashboard"));  // a Tab stop: the keys scroll the page
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);

    auto* page = new QWidget(scroll);
    page->setAutoFillBackground(false);
    auto* pageRow = new QHBoxLayout(page);
    pageRow->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(page);
    content->setMaximumWidth(kMaxColumnWidth);
    pageRow->addWidget(content, 1);  // as wide as offered, up to the column's maximum
    pageRow->addStretch(0);
    scroll->setWidget(page);
    scroll->viewport()->setAutoFillBackground(false);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);
    column->addWidget(new SectionHeader(QStringLiteral("Dashboard"),
                                        QStringLiteral("One local endpoint for every provider."), content));
    m_onboarding = new OnboardingCard(content);
    column->addWidget(m_onboarding);
    auto* serverCard = new ServerCard(server, localKeys, settings, content);
    serverCard->setObjectName(QStringLiteral("serverCard"));
    column->addWidget(serverCard);

    const std::array<QString, 6> labels{QStringLiteral("Requests today"),  QStringLiteral("Tokens today"),
                                        QStringLiteral("Est. cost today"), QStringLiteral("Errors today"),
                                        QStringLiteral("Active streams"),  QStringLiteral("Uptime")};
    const std::array<QString, 6> initial{QStringLiteral("0"),     QStringLiteral("0"),
                                         QStringLiteral("$0.00"), QStringLiteral("0"),
                                         QStringLiteral("0"),     DashboardText::uptime(std::nullopt)};
    auto* grid = new TileGrid(content);
    std::vector<QWidget*> tileWidgets;
    for (std::size_t i = 0; i < m_tiles.size(); ++i) {
        m_tiles[i] = new StatTile(labels[i], initial[i], std::nullopt,
                                  i == 2 ? VelmoColor::accent : VelmoColor::textPrimary, grid);
        tileWidgets.push_back(m_tiles[i]);
    }
    grid->setTiles(std::move(tileWidgets));
    column->addWidget(grid);

    auto* charts = new QHBoxLayout;
    charts->setSpacing(12);
    m_sparkline = new SparklineCard(QStringLiteral("Requests / min (last 15 min)"), content);
    m_sparkline->setObjectName(QStringLiteral("sparkline"));
    m_breakdown = new ProviderBreakdownCard(content);
    m_breakdown->setObjectName(QStringLiteral("breakdown"));
    charts->addWidget(m_sparkline, 1, Qt::AlignTop);
    charts->addWidget(m_breakdown, 1, Qt::AlignTop);
    column->addLayout(charts);
    column->addStretch(1);

    m_refresh.setInterval(kRefreshPeriod);
    connect(&m_refresh, &QTimer::timeout, this, &DashboardView::refreshTiles);
    connect(&m_vault, &app::KeyVaultStore::redactedKeysChanged, this, &DashboardView::updateOnboarding);
    updateOnboarding();
}

void DashboardView::showEvent(QShowEvent* event) {
    // The first tick comes one period after the screen is shown; nothing is read now.
    if (!m_refresh.isActive()) m_refresh.start();
    QWidget::showEvent(event);
}

void DashboardView::hideEvent(QHideEvent* event) {
    m_refresh.stop();
    QWidget::hideEvent(event);
}

bool DashboardView::hasAnyProviderKey() const {
    const auto& keys = m_vault.redactedKeys();
    for (core::ProviderID p : core::builtInProviders())
        if (keys.count(p)) return true;
    return false;
}

bool DashboardView::showsOnboarding() const {
    return !m_onboarding->isHidden();
}

void DashboardView::updateOnboarding() {
    m_onboarding->setVisible(!hasAnyProviderKey());
}

void DashboardView::refreshTiles() {
    const core::SystemTime now = core::Clock::current().now();
    std::optional<std::int64_t> uptime;
    if (const auto& started = m_server.startedAt())
        uptime = std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::seconds>(now - *started).count());
    m_tiles[5]->setValue(DashboardText::uptime(uptime));  // at once: it changes every second

    // Today's figures in one short visit of the meter's lock: they describe one moment, and the
    // gateway's request path waits for at most that copy. The chart's bars are minutes of the
    // clock, so between a request and the next minute they stand still (sliding windows would
    // move some bar at almost every tick once the chart holds traffic, each move animated).
    core::UsageMeter::Moment figures = m_server.usageMeter()->moment(
        core::startOfLocalDay(now), kChartMinutes, core::UsageMeter::MinuteWindows::clock);
    const core::UsageTotals& totals = figures.totals;
    const std::int64_t streams = figures.activeStreams;
    // The figures change at once; their painting moves to them together, in one live-data timing.
    const VelmoMotion::Animation live = VelmoMotion::live;
    m_tiles[0]->setValue(app::formatInteger(totals.requests), live);
    m_tiles[1]->setValue(DashboardText::compact(totals.usage.inputTokens + totals.usage.outputTokens), live);
    m_tiles[2]->setValue(DashboardText::cost(totals.cost), live);
    m_tiles[3]->setValue(app::formatInteger(totals.errors), live);
    m_tiles[3]->setValueColor(totals.errors >= 1 ? VelmoColor::danger : VelmoColor::textPrimary);
    m_tiles[4]->setValue(app::formatInteger(streams), live);
    m_tiles[4]->setValueColor(streams > 0 ? VelmoColor::accent : VelmoColor::textPrimary);
    m_sparkline->setValues(std::move(figures.requestsPerMinute), live);
    m_breakdown->setBreakdown(std::move(figures.providerBreakdown), totals.requests, live);
}

}  // namespace velmo::ui
