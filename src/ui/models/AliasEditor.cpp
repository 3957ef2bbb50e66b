#include "ui/models/AliasEditor.h"

#include "app/RouterConfigStore.h"
#include "core/ModelCatalog.h"
#include "core/text/UTF8.h"
#include "ui/components/ElidedComboBox.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/ElidedText.h"
#include "ui/components/FocusHandOver.h"
#include "ui/components/SheetHeader.h"
#include "ui/components/StoreErrorBanner.h"
#include "ui/components/TextSize.h"
#include "ui/components/TokenLabel.h"
#include "ui/components/VelmoHairline.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmo::ui {

AliasEditor::AliasEditor(app::RouterConfigStore& routerConfig, const core::ModelCatalog& catalog,
                         QWidget* parent)
    : Sheet(kWidth, parent), m_routerConfig(routerConfig) {
    setWindowTitle(QStringLiteral("Aliases"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    column->addWidget(new SheetHeader(QStringLiteral("Aliases"),
                                      QStringLiteral("Friendly names that resolve to a model — e.g. "
                                                     "`fast` → `cerebras/…`."),
                                      this));

    m_error = new StoreErrorBanner(this);
    column->addWidget(m_error);

    // Input row.
    auto* input = new QHBoxLayout();
    input->setSpacing(8);
    m_alias = new QLineEdit(this);
    m_alias->setObjectName(QStringLiteral("aliasField"));
    m_alias->setPlaceholderText(QStringLiteral("alias (e.g. fast)"));
    m_alias->setAccessibleName(QStringLiteral("Alias"));
    m_alias->setAccessibleDescription(m_alias->placeholderText());
    m_alias->setFont(VelmoFont::monospaced(12));
    setScaledFixedWidth(m_alias, 140);
    input->addWidget(m_alias, 0, Qt::AlignVCenter);
    input->addWidget(new TokenLabel(QStringLiteral("→"), font(), VelmoColor::textTertiary, this), 0,
                     Qt::AlignVCenter);
    m_target = new ElidedComboBox(Qt::ElideMiddle, this);
    m_target->setObjectName(QStringLiteral("targetPicker"));
    m_target->setAccessibleName(QStringLiteral("Target model"));
    m_target->addItem(QStringLiteral("Choose a model…"), QString());
    for (const core::AIModel& model : catalog.all()) {
        const QString id = QString::fromUtf8(model.namespacedID());
        m_target->addItem(id, id);
    }
    input->addWidget(m_target, 0, Qt::AlignVCenter);
    m_add = new QPushButton(QStringLiteral("Add"), this);
    m_add->setObjectName(QStringLiteral("addButton"));
    m_add->setAutoDefault(false);
    input->addWidget(m_add, 0, Qt::AlignVCenter);
    input->addStretch(1);
    column->addLayout(input);

    // The list, or the note while there is nothing to list.
    m_note = new TokenLabel(QStringLiteral("No aliases yet."), VelmoFont::caption(), VelmoColor::textTertiary,
                            this);
    column->addWidget(m_note);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("aliasList"));
    m_scroll->setAccessibleName(QStringLiteral("Aliases"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_listContent = new QWidget(m_scroll);
    m_listColumn = new QVBoxLayout(m_listContent);
    m_listColumn->setContentsMargins(0, 0, 0, 0);
    m_listColumn->setSpacing(0);
    m_scroll->setWidget(m_listContent);
    column->addWidget(m_scroll);

    // Closing row.
    auto* closing = new QHBoxLayout();
    closing->addStretch(1);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setObjectName(QStringLiteral("doneButton"));
    m_done->setDefault(true);
    closing->addWidget(m_done);
    column->addLayout(closing);
    // Height beyond the content's goes below it: shared out between the rows, it would open gaps
    // between the title, the description and the rest.
    column->addStretch(1);

    connect(m_alias, &QLineEdit::textChanged, this, [this] { syncAdd(); });
    connect(m_target, &QComboBox::currentIndexChanged, this, [this] { syncAdd(); });
    connect(m_add, &QPushButton::clicked, this, [this] { add(); });
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    connect(&m_routerConfig, &app::RouterConfigStore::configChanged, this, [this] { syncList(); });
    connect(&m_routerConfig, &app::RouterConfigStore::lastErrorChanged, this,
            [this] { m_error->setMessage(m_routerConfig.lastError()); });
    m_error->setMessage(m_routerConfig.lastError());
    syncAdd();
    syncList();
}

bool AliasEditor::canAdd(const QString& alias, const QString& target) {
    const std::string text = alias.toStdString();
    return !core::text::trimHorizontalSpace(text).empty() && !target.isEmpty();
}

std::vector<std::string> AliasEditor::sortedAliases(const std::map<std::string, std::string>& aliases) {
    std::vector<std::pair<std::string, std::string>> keyed;  // (NFC form, alias)
    for (const auto& entry : aliases)
        keyed.emplace_back(
            QString::fromUtf8(entry.first).normalized(QString::NormalizationForm_C).toStdString(),
            entry.first);
    // UTF-8 byte order is scalar-value order; two aliases with one canonical form keep byte order.
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> sorted;
    for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
    return sorted;
}

void AliasEditor::add() {
    const QString target = m_target->currentData().toString();
    if (!canAdd(m_alias->text(), target)) return;
    // Not saved: the sheet shows why, and what was typed stays for another try.
    if (!m_routerConfig.setAlias(m_alias->text().toStdString(), target.toStdString())) return;
    // "Add" goes disabled: its focus goes to the field for the next alias, not on down the chain.
    handOverFocus(*m_add, *m_alias);
    m_alias->clear();
    m_target->setCurrentIndex(0);
}

void AliasEditor::syncAdd() {
    m_add->setEnabled(canAdd(m_alias->text(), m_target->currentData().toString()));
}

namespace {

// The characters of an entry's text that stay shown however long the other text is.
constexpr int kEntryKeptCharacters = 16;

// One text of an entry: shortened in the middle when the row is narrower than the entry's texts
// (the tooltip then holds it whole, the accessible name always does), never below
// kEntryKeptCharacters.
ElidedLabel* entryLabel(const QString& text, const QFont& font, DynamicColor color, const QString& name,
                        QWidget* entry) {
    auto* label = new ElidedLabel(text, font, color, Qt::ElideMiddle, entry);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleName(text);
    followFont(label, [label, text] {
        const QFontMetrics metrics(label->font());
        const int kept = metrics.horizontalAdvance(text.left(kEntryKeptCharacters) + QStringLiteral("…"));
        label->setMinimumWidth(std::min(label->sizeHint().width(), kept));
    });
    return label;
}

// An entry's row: the alias, its target, and "Remove" at the trailing end. When both texts do not
// fit they give way alike (a short one stays whole), so "Remove" always keeps its room; a shortened
// text takes only the width it shows, so the target follows the alias at the row's spacing
// whatever was cut from it.
class EntryRow final : public QWidget {
public:
    EntryRow(const QString& alias, const QString& target, QWidget* parent) : QWidget(parent) {
        m_row = new QHBoxLayout(this);
        m_row->setContentsMargins(0, 4, 0, 4);
        m_alias = entryLabel(alias, VelmoFont::monospaced(12, QFont::Medium), VelmoColor::textPrimary,
                             QStringLiteral("aliasName"), this);
        m_target = entryLabel(QStringLiteral("→ ") + target, VelmoFont::monospaced(12),
                              VelmoColor::textSecondary, QStringLiteral("aliasTarget"), this);
        m_remove = new QPushButton(QStringLiteral("Remove"), this);
        m_remove->setObjectName(QStringLiteral("removeButton"));
        m_remove->setAccessibleDescription(alias);  // which of the Remove buttons
        m_remove->setFont(VelmoFont::caption());
        m_remove->setAutoDefault(false);
        m_row->addWidget(m_alias, 0, Qt::AlignVCenter);
        m_row->addWidget(m_target, 0, Qt::AlignVCenter);
        m_row->addStretch(1);
        m_row->addWidget(m_remove, 0, Qt::AlignVCenter);
        followFont(m_alias, [this] { fit(); });
        followFont(m_target, [this] { fit(); });
    }

    QPushButton* removeButton() const { return m_remove; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        fit();
    }

private:
    // Shares the room before "Remove" between the two texts and bounds each label by what it shows.
    void fit() {
        // The stretch between the target and "Remove" takes no spacing of its own.
        const int room = width() - m_remove->sizeHint().width() - 2 * m_row->spacing();
        const int alias = m_alias->sizeHint().width();
        const int target = m_target->sizeHint().width();
        int aliasRoom = alias;
        int targetRoom = target;
        if (alias + target > room) {
            const int half = room / 2;
            if (alias <= half) {
                targetRoom = room - alias;
            } else if (target <= half) {
                aliasRoom = room - target;
            } else {
                aliasRoom = half;
                targetRoom = room - half;
            }
            aliasRoom = std::max(aliasRoom, m_alias->minimumWidth());
            targetRoom = std::max(targetRoom, m_target->minimumWidth());
        }
        bound(m_alias, aliasRoom);
        bound(m_target, targetRoom);
    }

    static void bound(ElidedLabel* label, int room) {
        const ElidedText shown(label->fullText(), label->font(),
                               room - label->contentsMargins().left() - label->contentsMargins().right(),
                               Qt::ElideMiddle);
        const int width = static_cast<int>(std::ceil(shown.shownWidth())) + label->contentsMargins().left() +
                          label->contentsMargins().right();
        label->setMaximumWidth(std::max(width, label->minimumWidth()));
    }

    QHBoxLayout* m_row;
    ElidedLabel* m_alias;
    ElidedLabel* m_target;
    QPushButton* m_remove;
};

}  // namespace

void AliasEditor::syncList() {
    const auto& aliases = m_routerConfig.config().aliases;
    // A Remove that held the focus leaves it on the list, or on the alias field once the list is
    // empty and hides: Qt would give it to the next Remove, or to "Done".
    if (aliases.empty())
        handOverFocus(*m_scroll, *m_alias);
    else
        handOverFocus(*m_listContent, *m_scroll);
    while (QLayoutItem* item = m_listColumn->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();  // a Remove button may be the sender of this change
        }
        delete item;
    }
    m_entries.clear();
    // Tab goes through the Remove buttons in list order, between the list and "Done", however
    // often the list was built anew.
    QWidget* before = m_scroll;
    for (const std::string& alias : sortedAliases(aliases)) {
        const QString name = QString::fromUtf8(alias);
        const QString target = QString::fromUtf8(aliases.at(alias));
        auto* entry = new EntryRow(name, target, m_listContent);
        QPushButton* remove = entry->removeButton();
        connect(remove, &QPushButton::clicked, this,
                [this, alias] { (void)m_routerConfig.removeAlias(alias); });
        setTabOrder(before, remove);
        before = remove;
        auto* hairline = new VelmoHairline(m_listContent);
        m_listColumn->addWidget(entry);
        m_listColumn->addWidget(hairline);
        // Shown now, not when control is back in the event loop, so the height below counts them.
        entry->show();
        hairline->show();
        m_entries << name + QStringLiteral(" → ") + target;
    }
    setTabOrder(before, m_done);
    const bool empty = aliases.empty();
    m_note->setVisible(empty);
    m_scroll->setVisible(!empty);
    // As tall as the entries, up to the limit; beyond it the list scrolls.
    m_scroll->setFixedHeight(std::min(m_listContent->sizeHint().height(), kListMaxHeight));
    fitHeight();  // at once, so the sheet shows at its new height
}

QStringList AliasEditor::entries() const {
    return m_entries;
}

bool AliasEditor::showsEmptyNote() const {
    return !m_note->isHidden();
}

QString AliasEditor::errorMessage() const {
    return m_error->message();
}

}  // namespace velmo::ui
