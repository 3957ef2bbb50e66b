#pragma once

#include "core/AIModel.h"
#include "ui/components/Sheet.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class QComboBox;
class QListWidget;
class QPushButton;

namespace velmo::app {
class RouterConfigStore;
}
namespace velmo::core {
class ModelCatalog;
}

namespace velmo::ui {

class StoreErrorBanner;
class TokenLabel;

// The fallback-chain sheet of one model: the chain as a list (drag rows to reorder; Delete, or
// "Delete" in the row's context menu, removes the selected rows), a picker of the catalog models
// not yet in the chain (the model itself never) with "Add", and "Clear chain", "Cancel", "Save";
// below the list, a note while the chain holds more models than a request tries.
// Edits change a copy; "Save" writes it through the routing store and closes, "Cancel" (or any
// other way of closing) discards it. A save the store could not make keeps the sheet open with the
// copy and shows the store's sentence.
class ChainEditor final : public Sheet {
    Q_OBJECT
public:
    ChainEditor(std::string namespacedID, app::RouterConfigStore& routerConfig,
                const core::ModelCatalog& catalog, QWidget* parent = nullptr);

    // `chain` with the elements at `offsets` moved, in their relative order, to just before the
    // element that stood at `destination` (the end when it equals the size). Offsets out of range
    // are ignored.
    static std::vector<std::string> moved(const std::vector<std::string>& chain, std::vector<int> offsets,
                                          int destination);

    const std::string& namespacedID() const { return m_namespacedID; }
    const std::vector<std::string>& chain() const { return m_chain; }
    // The edits of the list (dragging calls moveRows).
    void moveRows(const std::vector<int>& offsets, int destination);
    void removeRows(const std::vector<int>& offsets);
    void addSelected();
    void clearChain();
    void save();

    // The namespaced ids the picker offers, in order (without "Add a fallback…").
    QStringList offered() const;
    // Chooses an offered id in the picker (false when it is not offered).
    bool choose(const QString& namespacedID);
    QString errorMessage() const;

    static constexpr int kWidth = 560;
    static constexpr int kListHeight = 160;

private:
    void syncList();
    void syncPicker();
    // Whether a request would leave models of the chain untried (skipped entries not counted).
    bool triesFewerThanItHolds() const;
    void applyDestructiveStyle();

    std::string m_namespacedID;
    app::RouterConfigStore& m_routerConfig;
    std::vector<core::AIModel> m_models;  // the catalog
    std::vector<std::string> m_catalogIDs;
    std::vector<std::string> m_chain;
    QListWidget* m_list;
    TokenLabel* m_limitNote;
    QComboBox* m_picker;
    QPushButton* m_add;
    QPushButton* m_clear;
    QPushButton* m_cancel;
    QPushButton* m_save;
    StoreErrorBanner* m_error;
};

}  // namespace velmo::ui
