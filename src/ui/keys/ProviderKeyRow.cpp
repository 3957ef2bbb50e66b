#include "ui/keys/ProviderKeyRow.h"

#include "app/NumberFormat.h"
#include "core/ModelCatalog.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/FocusHandOver.h"
#include "ui/components/ProgressSpinner.h"
#include "ui/components/TokenLabel.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>
#include <cmath>
#include <string>

namespace velmo::ui {

namespace {

using Status = app::KeyVaultStore::KeyStatus;

const QString kFourBullets = QStringLiteral("\u2022\u2022\u2022\u2022");

// A filled circle of `diameter` in a colour token, centred in its box.
class Dot final : public QWidget {
public:
    Dot(double diameter, DynamicColor color, QWidget* parent)
        : QWidget(parent), m_diameter(diameter), m_color(color) {
        const int side = static_cast<int>(std::ceil(diameter));
        setFixedSize(side, side);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    void setColor(DynamicColor color) {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color.resolve());
        p.drawEllipse(
            QRectF((width() - m_diameter) / 2, (height() - m_diameter) / 2, m_diameter, m_diameter));
    }

private:
    double m_diameter;
    DynamicColor m_color;
};

// Spaces and tabs only: "Save" stays enabled for a draft of line breaks (the store trims those).
bool blankDraft(const QString& draft) {
    return std::all_of(draft.begin(), draft.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

QPushButton* button(const QString& title, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setAutoDefault(false);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

}  // namespace

ProviderKeyRow::ProviderKeyRow(core::ProviderID provider, app::KeyVaultStore& vault,
                               const core::ModelCatalog& catalog, QWidget* parent)
    : QWidget(parent), m_provider(provider), m_vault(vault), m_catalog(catalog) {
    // Identity: hue and name in a block of fixed width, so every row's key area starts alike.
    auto* identity = new QWidget(this);
    identity->setFixedWidth(kIdentityWidth);
    auto* identityRow = new QHBoxLayout(identity);
    identityRow->setContentsMargins(0, 0, 0, 0);
    identityRow->setSpacing(8);
    identityRow->addWidget(new Dot(8, VelmoColor::providerHue(provider), identity));
    auto* nameLabel = new TokenLabel(QString::fromUtf8(core::displayName(provider)),
                                     VelmoFont::system(13, QFont::Medium), VelmoColor::textPrimary, identity);
    identityRow->addWidget(nameLabel);
    identityRow->addStretch(1);

    // Stored form.
    m_storedForm = new QWidget(this);
    auto* stored = new QHBoxLayout(m_storedForm);
    stored->setContentsMargins(0, 0, 0, 0);
    stored->setSpacing(8);
    m_mask = new TokenLabel(QString(), VelmoFont::monospaced(12), VelmoColor::textSecondary, m_storedForm);
    m_mask->setMaximumWidth(kKeyWidth);
    m_mask->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_replace = button(QStringLiteral("Replace"), m_storedForm);
    m_replace->setObjectName(QStringLiteral("replaceButton"));
    m_remove = button(QStringLiteral("Remove"), m_storedForm);
    m_remove->setObjectName(QStringLiteral("removeButton"));
    m_test = button(QStringLiteral("Test"), m_storedForm);
    m_test->setObjectName(QStringLiteral("testButton"));
    stored->addWidget(m_mask, 1);
    stored->addWidget(m_replace);
    stored->addWidget(m_remove);
    stored->addWidget(m_test);
    stored->addStretch(0);

    // Entry form.
    m_entryForm = new QWidget(this);
    auto* entry = new QHBoxLayout(m_entryForm);
    entry->setContentsMargins(0, 0, 0, 0);
    entry->setSpacing(8);
    m_draft = new QLineEdit(m_entryForm);
    m_draft->setObjectName(QStringLiteral("draftField"));
    m_draft->setEchoMode(QLineEdit::Password);
    m_draft->setPlaceholderText(QStringLiteral("Paste API key\u2026"));
    // Twelve rows alike: the field and the buttons name their provider for a screen reader.
    const QString providerName = QString::fromUtf8(core::displayName(provider));
    m_draft->setAccessibleName(providerName + QStringLiteral(" API key"));
    m_draft->setAccessibleDescription(m_draft->placeholderText());
    m_draft->setFont(VelmoFont::monospaced(12));
    m_draft->setMaximumWidth(kKeyWidth);
    m_draft->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_save = button(QStringLiteral("Save"), m_entryForm);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_cancel = button(QStringLiteral("Cancel"), m_entryForm);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    for (QPushButton* b : {m_replace, m_remove, m_test, m_save, m_cancel})
        b->setAccessibleDescription(providerName);
    entry->addWidget(m_draft, 1);
    entry->addWidget(m_save);
    entry->addWidget(m_cancel);
    entry->addStretch(0);

    // Status: "No key", a dot with a caption, or the spinner.
    m_status = new QStackedWidget(this);
    m_noKey =
        new TokenLabel(QStringLiteral("No key"), VelmoFont::caption(), VelmoColor::textTertiary, m_status);
    m_noKey->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_statusDot = new QWidget(m_status);
    auto* dotRow = new QHBoxLayout(m_statusDot);
    dotRow->setContentsMargins(0, 0, 0, 0);
    dotRow->setSpacing(kStatusGap);
    m_dot = new Dot(kStatusDot, VelmoColor::textTertiary, m_statusDot);
    m_dotText = new ElidedLabel(QString(), VelmoFont::caption(), VelmoColor::textSecondary, Qt::ElideRight,
                                m_statusDot);
    m_dotText->setMaximumWidth(kStatusWidth);
    m_dotText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    dotRow->addStretch(1);
    dotRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    dotRow->addWidget(m_dotText);
    auto* spinnerBox = new QWidget(m_status);
    auto* spinnerRow = new QHBoxLayout(spinnerBox);
    spinnerRow->setContentsMargins(0, 0, 0, 0);
    spinnerRow->addStretch(1);
    m_spinner = new ProgressSpinner(spinnerBox);
    spinnerRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_status->addWidget(m_noKey);
    m_status->addWidget(m_statusDot);
    m_status->addWidget(spinnerBox);
    // As wide as the widest status (dot, gap, text), whatever it shows now: a longer status never
    // takes room from the key and moves the buttons, and the buttons line up from row to row.
    m_status->setFixedWidth(kStatusDot + kStatusGap + kStatusWidth);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 8, 20, 8);
    row->setSpacing(16);
    row->addWidget(identity);
    row->addWidget(m_storedForm, 1);
    row->addWidget(m_entryForm, 1);
    row->addWidget(m_status);

    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    connect(m_replace, &QPushButton::clicked, this, [this] {
        m_editing = true;
        sync();
    });
    // Removes at once; the row follows the store (entry form once the mask is gone).
    connect(m_remove, &QPushButton::clicked, this, [this] { (void)m_vault.deleteKey(m_provider); });
    // The store runs the test and publishes its statuses; the row waits for nothing.
    connect(m_test, &QPushButton::clicked, this, [this] { m_vault.testKey(m_provider, m_catalog); });
    connect(m_draft, &QLineEdit::textChanged, this,
            [this] { m_save->setEnabled(!blankDraft(m_draft->text())); });
    connect(&m_vault, &app::KeyVaultStore::redactedKeysChanged, this, [this] { sync(); });
    connect(&m_vault, &app::KeyVaultStore::statusesChanged, this, [this] { syncStatus(); });
    sync();
}

bool ProviderKeyRow::showsStoredForm() const {
    return !m_storedForm->isHidden();
}

QString ProviderKeyRow::mask() const {
    return m_mask->text();
}

QString ProviderKeyRow::draft() const {
    return m_draft->text();
}

QString ProviderKeyRow::statusText() const {
    if (m_status->currentWidget() == m_noKey) return m_noKey->text();
    if (m_status->currentWidget() == m_statusDot) return m_dotText->fullText();
    return {};
}

QString ProviderKeyRow::statusToolTip() const {
    return m_status->currentWidget() == m_statusDot ? m_statusDot->toolTip() : QString();
}

bool ProviderKeyRow::showsSpinner() const {
    return m_status->currentWidget() == m_spinner->parentWidget();
}

void ProviderKeyRow::save() {
    std::string key = m_draft->text().toStdString();
    const bool saved = m_vault.setKey(key, m_provider).ok();
    std::fill(key.begin(), key.end(), '\0');
    // Not written: the draft stays for another try, and the tab shows why.
    if (!saved) return;
    // The forms change before the draft empties: an empty draft disables "Save", which would send
    // its focus on to the next control before sync() could place it.
    m_editing = false;
    sync();
    m_draft->clear();
}

void ProviderKeyRow::cancel() {
    m_editing = false;
    sync();
    m_draft->clear();
}

void ProviderKeyRow::sync() {
    const auto& masks = m_vault.redactedKeys();
    const auto entry = masks.find(m_provider);
    const bool hasKey = entry != masks.end();
    const bool stored = !m_editing && hasKey;
    m_mask->setText(hasKey ? QString::fromStdString(entry->second) : kFourBullets);
    // A button that hides its own form (Remove, Replace, Save, Cancel) leaves the focus in the
    // form that shows now, on its field or on "Replace", where Return changes no key; Qt would
    // hand it to the next row's first control.
    QWidget* shown = stored ? m_storedForm : m_entryForm;
    QWidget* hidden = stored ? m_entryForm : m_storedForm;
    QWidget* haven = stored ? static_cast<QWidget*>(m_replace) : m_draft;
    shown->setVisible(true);
    if (!m_editing) handOverFocus(*m_cancel, *haven);
    m_cancel->setVisible(m_editing);
    handOverFocus(*hidden, *haven);
    hidden->setVisible(false);
    m_save->setEnabled(!blankDraft(m_draft->text()));
    syncStatus();
}

void ProviderKeyRow::syncStatus() {
    const auto& statuses = m_vault.statuses();
    const auto found = statuses.find(m_provider);
    const Status status = found == statuses.end() ? Status::unset() : found->second;
    QString tooltip;
    switch (status.kind) {
        case Status::Kind::unset:
            m_status->setCurrentWidget(m_noKey);
            break;
        case Status::Kind::testing:
            m_status->setCurrentWidget(m_spinner->parentWidget());
            break;
        case Status::Kind::saved:
            static_cast<Dot*>(m_dot)->setColor(VelmoColor::textTertiary);
            m_dotText->setFullText(QStringLiteral("Saved"));
            m_status->setCurrentWidget(m_statusDot);
            break;
        case Status::Kind::verified:
            static_cast<Dot*>(m_dot)->setColor(VelmoColor::success);
            m_dotText->setFullText(
                QStringLiteral("OK \u00B7 %1 ms").arg(app::formatFixed(status.latency * 1000, 0)));
            m_status->setCurrentWidget(m_statusDot);
            break;
        case Status::Kind::failed:
            static_cast<Dot*>(m_dot)->setColor(VelmoColor::danger);
            tooltip = QString::fromStdString(status.message);
            m_dotText->setFullText(tooltip);
            m_status->setCurrentWidget(m_statusDot);
            break;
    }
    // The whole message on the dot and the text, so a message cut to one line can be read.
    m_statusDot->setToolTip(tooltip);
    m_dot->setToolTip(tooltip);
}

}  // namespace velmo::ui
