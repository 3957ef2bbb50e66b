/*
 * Builds the provider-key tab as a vertical scroll area over one column: a padded box holding the
 * vault's error banner, then a ProviderKeyRow for each built-in provider, each followed by a
 * hairline indented 20 pixels, then a stretch. The banner box is shown only while the vault
 * reports an error and is refreshed whenever that error changes.
 */
#include "ui/keys/ProviderKeysTab.h"

#include "app/KeyVaultStore.h"
#include "core/ProviderID.h"
#include "ui/components/StoreErrorBanner.h"
#include "ui/components/VelmoHairline.h"
#include "ui/keys/ProviderKeyRow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmo::ui {

namespace {

// A hairline indented by `indent` on its leading side.
QWidget* indentedHairline(int indent, QWidget* parent) {
    // The hairline sits inside its own box so that the box layout's left margin can supply the
    // indent.
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(indent, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new VelmoHairline(box));
    return box;
}

}  // namespace

ProviderKeysTab::ProviderKeysTab(app::KeyVaultStore& vault, const core::ModelCatalog& catalog,
                                 QWidget* parent)
    : QScrollArea(parent), m_vault(vault) {
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(QStringLiteral("Provider Keys"));
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);

    auto* content = new QWidget(this);
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_error = new StoreErrorBanner(content);
    m_error->setObjectName(QStringLiteral("errorBanner"));
    auto* errorBox = new QWidget(content);
    auto* errorRow = new QVBoxLayout(errorBox);
    errorRow->setContentsMargins(20, 12, 20, 4);
    errorRow->addWidget(m_error);
    column->addWidget(errorBox);
    // The whole padded box is hidden, not just the banner, so its margins leave no gap while there
    // is no error.
    const auto showError = [this, errorBox] {
        m_error->setMessage(m_vault.lastError());
        errorBox->setVisible(m_vault.lastError().has_value());
    };
    // Run once before connecting, so an error already present at construction shows at once.
    showError();
    connect(&m_vault, &app::KeyVaultStore::lastErrorChanged, this, showError);

    for (core::ProviderID provider : core::builtInProviders()) {
        auto* row = new ProviderKeyRow(provider, vault, catalog, content);
        row->setObjectName(QString::fromUtf8(core::rawValue(provider)));
        column->addWidget(row);
        column->addWidget(indentedHairline(20, content));
    }
    // The stretch keeps the rows at the top when they are shorter than the viewport.
    column->addStretch(1);
    setWidget(content);
}

}  // namespace velmo::ui
