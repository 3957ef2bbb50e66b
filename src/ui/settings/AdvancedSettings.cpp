/*
 * Builds the Advanced pane's rows and runs the export and import flows against the router config
 * store. Both flows get their file from a replaceable chooser, and import gets its consent from a
 * replaceable confirmer, so tests can supply their own. Export asks the store for the bytes before
 * it asks for a file. Import settles the damaged-file question first, then checks the chosen
 * file's type and size, and only then hands the bytes to the store. Each flow clears its own
 * caption on success and fills it on failure.
 */
#include "ui/settings/AdvancedSettings.h"

#include "app/RouterConfigStore.h"
#include "core/PersistenceService.h"
#include "core/RouterConfig.h"
#include "ui/components/FileManager.h"
#include "ui/components/JSONSaveDialog.h"
#include "ui/components/TokenLabel.h"
#include "ui/theme/VelmoFont.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>

#include <system_error>

namespace velmo::ui {

AdvancedSettings::AdvancedSettings(app::RouterConfigStore& routerConfig, std::filesystem::path dataFolder,
                                   QWidget* parent)
    : SettingsPane(parent), m_routerConfig(routerConfig), m_dataFolder(std::move(dataFolder)) {
    m_chooseExportFile = [this] {
        return chooseJSONSaveFile(this, QStringLiteral("Export config"),
                                  QStringLiteral("velmo-router-config.json"));
    };
    m_chooseImportFile = [this] { return chooseJSONOpenFile(this, QStringLiteral("Import config")); };
    // Anything but a click on Replace returns false, including Cancel, Escape and closing the box.
    m_confirm = [this](const QString& question) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Import config"), question, QMessageBox::Cancel,
                        this);
        QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
        box.setDefaultButton(QMessageBox::Cancel);
        box.exec();
        return box.clickedButton() == replace;
    };

    m_reveal = new QPushButton(QStringLiteral("Reveal data folder in the file manager"), this);
    m_reveal->setObjectName(QStringLiteral("revealButton"));
    addRow(m_reveal);
    // The bus member is read when the button is clicked, so a bus set later by setFileManagerBus
    // still takes effect.
    connect(m_reveal, &QPushButton::clicked, this, [this] {
        revealInFileManager(QString::fromStdString(m_dataFolder.string()), this, m_fileManagerBus);
    });

    auto* buttons = new QWidget(this);
    auto* layout = new QHBoxLayout(buttons);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_export = new QPushButton(QStringLiteral("Export config\u2026"), buttons);
    m_export->setObjectName(QStringLiteral("exportButton"));
    m_import = new QPushButton(QStringLiteral("Import config\u2026"), buttons);
    m_import->setObjectName(QStringLiteral("importButton"));
    layout->addWidget(m_export);
    layout->addWidget(m_import);
    layout->addStretch(1);
    addRow(buttons);
    connect(m_export, &QPushButton::clicked, this, &AdvancedSettings::exportConfig);
    connect(m_import, &QPushButton::clicked, this, &AdvancedSettings::importConfig);

    // The import caption is added first, so it sits above the export caption. Both start hidden
    // and showError switches their visibility.
    m_importError = addCaption(QString(), VelmoColor::danger);
    m_importError->setObjectName(QStringLiteral("importError"));
    m_importError->hide();
    m_exportError = addCaption(QString(), VelmoColor::danger);
    m_exportError->setObjectName(QStringLiteral("exportError"));
    m_exportError->hide();
    addCaption(
        QStringLiteral("Config export covers aliases, fallback chains, disabled models, and favorites \u2014 "
                       "provider keys stay in the encrypted vault (vault.vl) and are never exported in "
                       "plaintext."));
}

void AdvancedSettings::setFileChoosers(FileChooser exportChooser, FileChooser importChooser) {
    // An empty function would leave exportConfig or importConfig nothing to call, so an empty
    // argument keeps the current chooser. Each chooser can be replaced on its own.
    if (exportChooser) m_chooseExportFile = std::move(exportChooser);
    if (importChooser) m_chooseImportFile = std::move(importChooser);
}

void AdvancedSettings::setFileManagerBus(const QDBusConnection& bus) {
    m_fileManagerBus = bus;
}

void AdvancedSettings::setConfirmer(Confirmer confirmer) {
    if (confirmer) m_confirm = std::move(confirmer);
}

// An empty text hides the label; this is how a successful flow removes an earlier message.
void AdvancedSettings::showError(TokenLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

void AdvancedSettings::exportConfig() {
    const auto bytes = m_routerConfig.exportData();
    if (!bytes) {
        // The store's own message is shown as given, and no file is touched.
        showError(m_exportError, QString::fromStdString(bytes.error().message));
        return;
    }
    const QString chosen = m_chooseExportFile();
    // A cancel returns before showError, so a message from an earlier failed export stays visible.
    if (chosen.isEmpty()) return;
    const std::filesystem::path file = chosen.toStdString();
    if (const std::error_code ec = core::PersistenceService::writeAtomically(file, *bytes)) {
        // Only the file name goes into the message, not the full path, together with the system's
        // text for the error code.
        showError(m_exportError, QStringLiteral("The config could not be exported to \u201C%1\u201D (%2).")
                                     .arg(QString::fromStdString(file.filename().string()),
                                          QString::fromStdString(ec.message())));
        return;
    }
    showError(m_exportError, QString());
}

void AdvancedSettings::importConfig() {
    // The store is told to refuse unless the user has agreed to replace an unreadable file. Only
    // then is the damaged file moved aside.
    auto damaged = app::RouterConfigStore::DamagedFile::refuse;
    if (m_routerConfig.fileNeedsRepair()) {
        const QString question = QStringLiteral(
            "The current routing configuration file cannot be read. Replace it with an imported "
            "config? The damaged file is kept beside it as router-config.json.damaged-"
            "<date and time>.");
        // Declining returns before any file is asked for, so the current file is left as it is.
        if (!m_confirm(question)) return;
        damaged = app::RouterConfigStore::DamagedFile::moveAside;
    }
    const QString chosen = m_chooseImportFile();
    if (chosen.isEmpty()) return;
    const std::filesystem::path file = chosen.toStdString();
    const QString invalid =
        QString::fromUtf8(core::kInvalidRouterConfigFileMessage.data(),
                          static_cast<qsizetype>(core::kInvalidRouterConfigFileMessage.size()));

    // Only a regular file of a plausible size is read (a device or a pipe could never end).
    std::error_code ec;
    // The error_code overloads keep a missing or inaccessible path from throwing. is_regular_file
    // follows symbolic links, so a link to a regular file passes.
    const bool regular = std::filesystem::is_regular_file(file, ec);
    // A non-regular path gets size 0 but is refused by the next check anyway. A failing file_size
    // sets ec, which that same check catches.
    const auto size = regular ? std::filesystem::file_size(file, ec) : 0;
    if (!regular || ec) {
        showError(m_importError, invalid);
        return;
    }
    // Example: a 5,000,000-byte file is over 4,194,304 and is refused with the size note appended.
    // A file of exactly 4,194,304 bytes passes.
    if (size > static_cast<std::uintmax_t>(kMaxImportBytes)) {
        showError(m_importError, invalid + QStringLiteral(" The file is larger than 4 MB."));
        return;
    }
    const auto bytes = core::PersistenceService::readFile(file);
    if (!bytes) {
        // A read failure shows the generic invalid-file message, not the system's reason.
        showError(m_importError, invalid);
        return;
    }
    // `damaged` tells the store whether it may move the unreadable current file aside. Any refusal
    // message comes from the store.
    const app::StoreResult result = m_routerConfig.importData(*bytes, damaged);
    if (!result) {
        showError(m_importError, QString::fromStdString(result.error().message));
        return;
    }
    showError(m_importError, QString());
}

}  // namespace velmo::ui
