#pragma once

#include "ui/settings/SettingsPane.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace velmo::core {
class ModelCatalog;
}

namespace velmo::app {
class ServerController;
}

namespace velmo::ui {

class TokenLabel;

// The Usage & Pricing pane: where costs come from, and the reset of the recorded usage and the
// request log (after a confirmation).
class UsageSettings final : public SettingsPane {
    Q_OBJECT
public:
    UsageSettings(app::ServerController& server, const core::ModelCatalog& catalog,
                  QWidget* parent = nullptr);

    // Empties the request log and every usage record; streams being relayed stay counted and
    // record their usage when they end.
    void reset();

private:
    void confirmReset();

    app::ServerController& m_server;
    TokenLabel* m_note;
    QPushButton* m_resetButton;
    QPointer<QMessageBox> m_confirmation;  // while it is shown
};

}  // namespace velmo::ui
