#pragma once

#include <QScrollArea>

namespace velmo::app {
class KeyVaultStore;
}
namespace velmo::core {
class ModelCatalog;
}

namespace velmo::ui {

class StoreErrorBanner;

// The "Provider Keys" tab: one row per built-in provider (never `custom`), each followed by a
// hairline, in a vertical scroll area. Above the rows, the vault's last error (a key that could not
// be saved or removed, or a vault that cannot be read) while there is one. Each row's object name
// is its provider's raw value ("openai").
class ProviderKeysTab : public QScrollArea {
    Q_OBJECT
public:
    ProviderKeysTab(app::KeyVaultStore& vault, const core::ModelCatalog& catalog, QWidget* parent = nullptr);

private:
    app::KeyVaultStore& m_vault;
    StoreErrorBanner* m_error;
};

}  // namespace velmo::ui
