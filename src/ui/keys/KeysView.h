#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>

class QVBoxLayout;

namespace velmo::app {
class KeyVaultStore;
class LocalKeysStore;
}  // namespace velmo::app
namespace velmo::core {
class ModelCatalog;
}

namespace velmo::ui {

class LocalKeysTab;
class ProviderKeysTab;
class SegmentedControl;

// The Keys screen: a header with the title "Keys" and a switch between the provider-key tab and the
// local-key tab, a hairline, and the selected tab. Only the selected tab exists: switching tabs
// discards the other one with its view state (drafts, the name field, a one-time token). The screen
// starts on the provider tab each time it is built.
class KeysView final : public QWidget {
    Q_OBJECT
public:
    enum class Tab : std::uint8_t { provider, local };
    static constexpr std::array<Tab, 2> kAllTabs{Tab::provider, Tab::local};
    // The tab's identity and segment title: "Provider Keys", "Local API Keys".
    static QString rawValue(Tab tab);

    static constexpr int kPickerWidth = 280;

    KeysView(app::KeyVaultStore& vault, const core::ModelCatalog& catalog, app::LocalKeysStore& localKeys,
             QWidget* parent = nullptr);

    Tab tab() const { return m_tab; }
    // Selects a tab as the segmented switch does.
    void setTab(Tab tab);

private:
    void showTab();

    app::KeyVaultStore& m_vault;
    const core::ModelCatalog& m_catalog;
    app::LocalKeysStore& m_localKeys;
    Tab m_tab = Tab::provider;
    SegmentedControl* m_picker;
    QVBoxLayout* m_column;
    // The tab on show (the other is null).
    ProviderKeysTab* m_providerTab = nullptr;
    LocalKeysTab* m_localTab = nullptr;
};

}  // namespace velmo::ui
