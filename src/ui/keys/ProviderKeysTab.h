#pragma once

#include "core/ProviderID.h"

#include <QScrollArea>

#include <map>

namespace velmo::app {
class KeyVaultStore;
}
namespace velmo::core {
class ModelCatalog;
}

namespace velmo::ui {

class StoreErrorBanner;
class ProviderKeyRow;

// The "Provider Keys" tab: one row per built-in provider (never `custom`), each followed by a
// hairline, in a vertical scroll area. Above the rows, the vault's last error (a key that could not
// be saved or removed, or a vault that cannot be read) while there is one.
class ProviderKeysTab : public QScrollArea {
    Q_OBJECT
public:
    ProviderKeysTab(app::KeyVaultStore& vault, const core::ModelCatalog& catalog, QWidget* parent = nullptr);

    // The provider's row; null for `custom`.
    ProviderKeyRow* row(core::ProviderID provider) const;
    StoreErrorBanner* errorBanner() const { return m_error; }

private:
    app::KeyVaultStore& m_vault;
    StoreErrorBanner* m_error;
    std::map<core::ProviderID, ProviderKeyRow*> m_rows;
};

}  // namespace velmo::ui
