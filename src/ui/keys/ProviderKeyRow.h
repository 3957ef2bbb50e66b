#pragma once

#include "app/KeyVaultStore.h"
#include "core/ProviderID.h"

#include <QString>
#include <QWidget>

class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace velmo::core {
class ModelCatalog;
}

namespace velmo::ui {

class ElidedLabel;
class ProgressSpinner;
class TokenLabel;

// One provider's row of the provider-key tab: the provider's hue and name, its key area and the
// key's status at the end.
//
// The key area shows the masked stored key with "Replace", "Remove" and "Test" while the provider
// has a stored key and the row is not being edited; otherwise a masked field with "Save" (and
// "Cancel" while replacing a stored key). The draft and the editing flag are view state only; the
// key itself goes straight to the vault. A save the vault refuses keeps the draft and the editing
// state, so nothing looks saved that was not written (the tab shows the store's error).
class ProviderKeyRow : public QWidget {
    Q_OBJECT
public:
    ProviderKeyRow(core::ProviderID provider, app::KeyVaultStore& vault, const core::ModelCatalog& catalog,
                   QWidget* parent = nullptr);

    static constexpr int kIdentityWidth = 150;
    static constexpr int kKeyWidth = 320;
    static constexpr int kStatusWidth = 220;
    static constexpr int kStatusDot = 7;  // the status dot's diameter
    static constexpr int kStatusGap = 5;  // between the dot and the status text

    core::ProviderID provider() const { return m_provider; }
    bool editing() const { return m_editing; }
    // The stored form (mask and its three buttons) is shown, rather than the entry form.
    bool showsStoredForm() const;
    QString mask() const;
    QString draft() const;

    // What the status column reads: "No key", "Saved", "OK · 250 ms", a failure's message, or
    // empty while the spinner turns.
    QString statusText() const;
    // The failure's whole message while failed (the dot's and text's tooltip); empty otherwise.
    QString statusToolTip() const;
    bool showsSpinner() const;

private:
    void save();
    void cancel();
    void sync();
    void syncStatus();

    core::ProviderID m_provider;
    app::KeyVaultStore& m_vault;
    const core::ModelCatalog& m_catalog;
    bool m_editing = false;

    QWidget* m_storedForm;
    TokenLabel* m_mask;
    QPushButton* m_replace;
    QPushButton* m_remove;
    QPushButton* m_test;
    QWidget* m_entryForm;
    QLineEdit* m_draft;
    QPushButton* m_save;
    QPushButton* m_cancel;

    QStackedWidget* m_status;
    TokenLabel* m_noKey;
    QWidget* m_statusDot;
    QWidget* m_dot;
    ElidedLabel* m_dotText;
    ProgressSpinner* m_spinner;
};

}  // namespace velmo::ui
