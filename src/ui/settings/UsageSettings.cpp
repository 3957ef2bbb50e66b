/*
 * Builds the Usage & Pricing pane: a wrapping note naming the catalog's model count, and a button
 * that opens a warning box whose Reset button alone clears the request log and the usage records.
 * The box deletes itself on close and m_confirmation is a QPointer, so it reads null once the box
 * is gone; a click while the box is shown raises it instead of opening a second one.
 */
#include "ui/settings/UsageSettings.h"

#include "app/NumberFormat.h"
#include "app/ServerController.h"
#include "core/ModelCatalog.h"
#include "core/RequestLogStore.h"
#include "core/UsageMeter.h"
#include "ui/components/TokenLabel.h"
#include "ui/theme/VelmoFont.h"

#include <QMessageBox>
#include <QPushButton>

namespace velmo::ui {

UsageSettings::UsageSettings(app::ServerController& server, const core::ModelCatalog& catalog,
                             QWidget* parent)
    : SettingsPane(parent), m_server(server) {
    // Counted once here; the note's text is not rebuilt later.
    const auto count = static_cast<std::int64_t>(catalog.all().size());
    m_note = new TokenLabel(QStringLiteral("Costs are estimated from the catalog's per-model pricing (") +
                                app::formatInteger(count) +
                                QStringLiteral(" models). Usage counters reset daily at midnight."),
                            VelmoFont::system(13), VelmoColor::textSecondary, this);
    m_note->setObjectName(QStringLiteral("pricingNote"));
    m_note->setWordWrap(true);
    addWrappingRow(m_note);

    m_resetButton = new QPushButton(QStringLiteral("Reset usage counters\u2026"), this);
    m_resetButton->setObjectName(QStringLiteral("resetButton"));
    addRow(m_resetButton);
    connect(m_resetButton, &QPushButton::clicked, this, &UsageSettings::confirmReset);
}

void UsageSettings::confirmReset() {
    // Non-null only while the earlier box still exists.
    if (m_confirmation) {
        m_confirmation->raise();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Reset usage counters"),
                                QStringLiteral("Clear all recorded usage and the request log?"),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("resetConfirmation"));
    // The box frees itself when closed, which also nulls m_confirmation.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* resetAction = box->addButton(QStringLiteral("Reset"), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    // Cancel is the default, so pressing Return does not reset.
    box->setDefaultButton(QMessageBox::Cancel);
    // Only the Reset button resets; Cancel or any other button does nothing here.
    connect(box, &QMessageBox::buttonClicked, this, [this, resetAction](QAbstractButton* button) {
        if (button == resetAction) reset();
    });
    m_confirmation = box;
    // open() returns at once and shows the box modal to its window, unlike exec(), which would
    // block.
    box->open();
}

void UsageSettings::reset() {
    m_server.requestLog()->clear();
    m_server.usageMeter()->removeAllRecords();
}

}  // namespace velmo::ui
