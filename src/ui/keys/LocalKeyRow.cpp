#include "ui/keys/LocalKeyRow.h"

#include "app/LocalKeysStore.h"
#include "core/time/Clock.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/SwitchToggle.h"
#include "ui/components/TokenLabel.h"
#include "ui/theme/Appearance.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <chrono>

namespace velmo::ui {

LocalKeyRow::LocalKeyRow(core::APIKeyRecord record, app::LocalKeysStore& localKeys, QWidget* parent)
    : QWidget(parent), m_record(std::move(record)), m_localKeys(localKeys) {
    // A name wider than the row is shortened in the middle (whole in its tooltip and accessible
    // name), so the switch and "Revoke" keep their place in the window.
    m_name = new ElidedLabel(QString(), VelmoFont::system(13, QFont::Medium), VelmoColor::textPrimary,
                             Qt::ElideMiddle, this);
    m_name->setObjectName(QStringLiteral("keyName"));
    m_name->setTextFormat(Qt::PlainText);
    m_detail = new TokenLabel(QString(), VelmoFont::monospaced(11), VelmoColor::textTertiary, this);
    auto* lines = new QVBoxLayout();
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(m_name);
    lines->addWidget(m_detail);

    m_switch = new SwitchToggle(this);
    m_switch->setObjectName(QStringLiteral("enabledSwitch"));
    m_switch->setAccessibleName(QStringLiteral("Enabled"));
    m_revoke = new QPushButton(QStringLiteral("Revoke"), this);
    m_revoke->setObjectName(QStringLiteral("revokeButton"));
    m_revoke->setAutoDefault(false);
    applyDestructiveStyle();
    connect(&CurrentAppearance::instance(), &CurrentAppearance::changed, this,
            [this] { applyDestructiveStyle(); });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(16);
    row->addLayout(lines, 1);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    row->addWidget(m_revoke, 0, Qt::AlignVCenter);

    connect(m_switch, &SwitchToggle::toggled, this, [this](bool enabled) {
        if (!m_localKeys.setEnabled(enabled, m_record.id)) {
            // Not saved, so not made: the switch shows what the file still says.
            const QSignalBlocker blocker(m_switch);
            m_switch->setChecked(m_record.enabled);
        }
    });
    // At once and without confirmation; the store removes the record and saves in one change.
    connect(m_revoke, &QPushButton::clicked, this, [this] { (void)m_localKeys.revoke(m_record.id); });
    sync();
}

void LocalKeyRow::setRecord(core::APIKeyRecord record) {
    m_record = std::move(record);
    sync();
}

QString LocalKeyRow::detailText() const {
    return m_detail->text();
}

QString LocalKeyRow::nameText() const {
    return m_name->fullText();
}

QString LocalKeyRow::abbreviatedDate(const QDate& date, const QLocale& locale) {
    // The locale's long date without the weekday, with the month's short name.
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.\\s]*|[,\\s]*d{4}"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(date, format.trimmed());
}

void LocalKeyRow::sync() {
    m_name->setFullText(QString::fromStdString(m_record.name));
    // Every row's switch and button read alike: each says whose key it is.
    m_switch->setAccessibleDescription(m_name->fullText());
    m_revoke->setAccessibleDescription(m_name->fullText());
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_record.createdAt.time_since_epoch()).count();
    const QDate created = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().date();
    m_detail->setText(QString::fromStdString(m_record.tokenPrefix) +
                      QStringLiteral("\u2026  \u00B7  created ") + abbreviatedDate(created));
    const QSignalBlocker blocker(m_switch);
    m_switch->setChecked(m_record.enabled);
}

void LocalKeyRow::applyDestructiveStyle() {
    QPalette palette = m_revoke->palette();
    palette.setColor(QPalette::ButtonText, VelmoColor::danger.resolve());
    m_revoke->setPalette(palette);
}

}  // namespace velmo::ui
