#include "ui/keys/LocalKeysTab.h"

#include "app/LocalKeysStore.h"
#include "ui/components/Clipboard.h"
#include "ui/components/CopyButton.h"
#include "ui/components/CopyField.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/FocusHandOver.h"
#include "ui/components/RoundedSurface.h"
#include "ui/components/StoreErrorBanner.h"
#include "ui/components/SymbolView.h"
#include "ui/components/TokenLabel.h"
#include "ui/components/VelmoCard.h"
#include "ui/components/VelmoHairline.h"
#include "ui/keys/LocalKeyRow.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleHints>
#include <QVBoxLayout>

#include <algorithm>

namespace velmo::ui {

LocalKeysTab::LocalKeysTab(app::LocalKeysStore& localKeys, QWidget* parent)
    : QScrollArea(parent), m_localKeys(localKeys) {
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(QStringLiteral("Local API Keys"));
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    m_error = new StoreErrorBanner(content);
    m_error->setObjectName(QStringLiteral("errorBanner"));
    column->addWidget(m_error);
    const auto showError = [this] { m_error->setMessage(m_localKeys.lastError()); };
    showError();
    connect(&m_localKeys, &app::LocalKeysStore::lastErrorChanged, this, showError);

    // Name row.
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(8);
    m_name = new QLineEdit(content);
    m_name->setObjectName(QStringLiteral("nameField"));
    m_name->setPlaceholderText(QStringLiteral("Key name (e.g. \"CLI\", \"VS Code\")"));
    m_name->setAccessibleName(QStringLiteral("Key name"));
    m_name->setAccessibleDescription(m_name->placeholderText());
    m_name->setMaximumWidth(280);
    m_name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_create = new QPushButton(QStringLiteral("Create key"), content);
    m_create->setObjectName(QStringLiteral("createButton"));
    m_create->setAutoDefault(false);
    m_create->installEventFilter(this);
    nameRow->addWidget(m_name, 1);
    nameRow->addWidget(m_create);
    nameRow->addStretch(1);
    column->addLayout(nameRow);

    // Token banner (hidden until a key is created).
    // Its surface: the subtle accent colour.
    m_banner = new RoundedSurface(VelmoColor::accentSubtle, content);
    m_banner->setObjectName(QStringLiteral("tokenBanner"));
    auto* bannerColumn = new QVBoxLayout(m_banner);
    bannerColumn->setContentsMargins(12, 12, 12, 12);
    bannerColumn->setSpacing(4);
    auto* warningRow = new QHBoxLayout();
    warningRow->setSpacing(5);
    warningRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 12, VelmoColor::warning,
                                         SymbolWeight::regular, m_banner),
                          0, Qt::AlignVCenter);
    warningRow->addWidget(
        new TokenLabel(QString::fromUtf8(kBannerText), VelmoFont::caption(), VelmoColor::warning, m_banner));
    warningRow->addStretch(1);
    bannerColumn->addLayout(warningRow);
    // Whose token it is, named as its row names it (shortened in the middle when wider).
    m_tokenOwner = new ElidedLabel(QString(), VelmoFont::system(13, QFont::Medium), VelmoColor::textPrimary,
                                   Qt::ElideMiddle, m_banner);
    m_tokenOwner->setObjectName(QStringLiteral("tokenKeyName"));
    m_tokenOwner->setTextFormat(Qt::PlainText);
    bannerColumn->addWidget(m_tokenOwner);
    auto* tokenRow = new QHBoxLayout();
    tokenRow->setSpacing(8);
    m_tokenField = new CopyField(QString(), std::nullopt, 12.5, ClipboardContent::secret, m_banner);
    m_tokenField->setObjectName(QStringLiteral("tokenField"));
    m_done = new QPushButton(QStringLiteral("Done"), m_banner);
    m_done->setObjectName(QStringLiteral("doneButton"));
    m_done->setAutoDefault(false);
    tokenRow->addWidget(m_tokenField, 1);
    tokenRow->addWidget(m_done);
    bannerColumn->addLayout(tokenRow);
    m_banner->setVisible(false);
    column->addWidget(m_banner);

    // Note or list.
    m_note = new TokenLabel(QString::fromUtf8(kEmptyNote), VelmoFont::system(13), VelmoColor::textSecondary,
                            content);
    m_note->setWordWrap(true);
    column->addWidget(m_note);
    m_card = new QWidget(content);
    m_cardColumn = new QVBoxLayout(m_card);
    m_cardColumn->setContentsMargins(0, 0, 0, 0);
    m_cardColumn->setSpacing(0);
    column->addWidget(m_card);
    velmoCard(m_card);
    column->addStretch(1);
    setWidget(content);

    connect(m_create, &QPushButton::clicked, this, [this] { createKey(); });
    connect(m_done, &QPushButton::clicked, this, [this] {
        // "Done" goes with the banner: its focus stays on the tab, where Return changes nothing
        // (Qt would give it to the first key's switch).
        handOverFocus(*m_banner, *this);
        dismissToken();
    });
    connect(&m_localKeys, &app::LocalKeysStore::keysChanged, this, [this] { syncList(); });
    syncList();
}

LocalKeysTab::~LocalKeysTab() {
    dismissToken();
}

std::vector<LocalKeyRow*> LocalKeysTab::rows() const {
    std::vector<LocalKeyRow*> rows;
    for (const Entry& entry : m_entries) rows.push_back(entry.row);
    return rows;
}

bool LocalKeysTab::showsEmptyNote() const {
    return !m_note->isHidden();
}

QString LocalKeysTab::revealedKeyName() const {
    return m_revealedToken ? m_tokenOwner->fullText() : QString();
}

bool LocalKeysTab::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == m_create && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
                                type == QEvent::MouseButtonRelease)) {
        // One burst of clicks is one action: the second press of a double-click (which a button
        // takes as another press) and any press within the double-click time of the one before,
        // with its release, press nothing, so a double-click makes one key, not two with the first
        // token never seen.
        if (type != QEvent::MouseButtonRelease) {
            const quint64 at = static_cast<QMouseEvent*>(event)->timestamp();
            const auto interval =
                static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
            m_swallowingClick = type == QEvent::MouseButtonDblClick ||
                                (m_lastCreatePress && at - *m_lastCreatePress <= interval);
            m_lastCreatePress = at;
        }
        if (m_swallowingClick) {
            if (type == QEvent::MouseButtonRelease) m_swallowingClick = false;
            // The event gave the button the focus (before any filter sees it): it goes back to the
            // copy button, as after the key was made.
            if (m_revealedToken) handOverFocus(*m_create, *m_tokenField->copyButton());
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void LocalKeysTab::createKey() {
    const std::string name = m_name->text().toStdString();
    auto created = m_localKeys.create(name);
    // Not written: no token to show (the key does not exist), the name stays for another try.
    if (!created) return;
    // The name as the store keeps it (an empty one becomes "Untitled key").
    reveal(std::move(*created), QString::fromStdString(app::LocalKeysStore::nameFor(name)));
    m_name->clear();
    // The next Space or Return lands on the token's copy button, not on "Create key" again.
    handOverFocus(*m_create, *m_tokenField->copyButton());
}

void LocalKeysTab::reveal(std::string token, const QString& keyName) {
    // A token shown before is replaced in place: the banner stays, and so does a focus inside it
    // (hidden, it would pass the focus on to the first key's switch).
    forgetToken();
    m_revealedToken = QString::fromStdString(token);
    std::fill(token.begin(), token.end(), '\0');
    m_tokenField->setValue(*m_revealedToken);
    m_tokenOwner->setFullText(keyName);
    // Its controls say whose token they copy and dismiss.
    m_tokenField->copyButton()->setAccessibleDescription(keyName);
    m_done->setAccessibleDescription(keyName);
    m_banner->setVisible(true);
}

void LocalKeysTab::dismissToken() {
    if (!m_revealedToken) return;
    forgetToken();
    m_tokenOwner->setFullText(QString());
    m_banner->setVisible(false);
}

void LocalKeysTab::forgetToken() {
    if (!m_revealedToken) return;
    m_tokenField->setValue(QString());
    wipeSecret(*m_revealedToken);
    m_revealedToken.reset();
}

void LocalKeysTab::syncList() {
    const auto& keys = m_localKeys.keys();
    // Rows are kept by record id (a row may be the sender of this change, so it must live on), in
    // the list's order; a file may hold one id twice, each record still gets a row of its own.
    std::vector<Entry> old = std::move(m_entries);
    m_entries.clear();
    while (m_cardColumn->count() > 0) delete m_cardColumn->takeAt(0);
    for (const auto& record : keys) {
        auto it = std::find_if(old.begin(), old.end(),
                               [&](const Entry& e) { return e.row->record().id == record.id; });
        Entry entry;
        if (it != old.end()) {
            entry = *it;
            old.erase(it);
            entry.row->setRecord(record);
        } else {
            entry = Entry{new LocalKeyRow(record, m_localKeys, m_card), new VelmoHairline(m_card)};
        }
        m_cardColumn->addWidget(entry.row);
        m_cardColumn->addWidget(entry.hairline);
        entry.hairline->setVisible(true);
        m_entries.push_back(entry);
    }
    // The last row's hairline would run straight across the card's rounded bottom corners.
    if (!m_entries.empty()) m_entries.back().hairline->setVisible(false);
    // Rows of removed keys go once control is back in the event loop. A Revoke that held the focus
    // leaves it on the list, where Return changes nothing (not on the next row's switch).
    for (const Entry& gone : old) {
        handOverFocus(*gone.row, *this);
        gone.row->hide();
        gone.hairline->hide();
        gone.row->deleteLater();
        gone.hairline->deleteLater();
    }
    m_note->setVisible(keys.empty());
    m_card->setVisible(!keys.empty());
}

}  // namespace velmo::ui
