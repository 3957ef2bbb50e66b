/*
 * Builds the Docs header card: a row with the glyph and title, an introduction paragraph, and a
 * row with the base URL label, a copy button and the stopped badge. refresh() is the one place
 * that copies the server controller's endpoint port and running state into the label, the copy
 * button's value and the badge's visibility. It runs once at the end of the constructor, then
 * again on every server state change and every settings change of the server port key. paintEvent
 * fills a continuous rounded shape with a diagonal gradient and strokes a faint accent outline
 * around it.
 */
#include "ui/docs/DocsHero.h"

#include "app/AppSettings.h"
#include "app/EndpointText.h"
#include "app/ServerController.h"
#include "ui/components/CapabilityBadge.h"
#include "ui/components/CopyButton.h"
#include "ui/components/RichTextLabel.h"
#include "ui/components/RouterVGlyph.h"
#include "ui/components/TokenLabel.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace velmo::ui {

namespace {

// Corner radius of the card's shape, shared by the fill and the inset outline.
constexpr double kRadius = 22;

}  // namespace

DocsHero::DocsHero(app::ServerController& server, app::AppSettings& settings, QWidget* parent)
    : QWidget(parent), m_server(server) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(new RouterVGlyph(22, this), 0, Qt::AlignVCenter);
    auto* title = new TokenLabel(QString::fromUtf8(kTitle), VelmoFont::system(24, QFont::Bold),
                                 VelmoColor::textPrimary, this);
    titleRow->addWidget(title, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    // Rich text only for the extra line spacing.
    const QFont introFont = VelmoFont::system(13.5);
    auto* intro = new TokenLabel(QString(), introFont, VelmoColor::textSecondary, this);
    intro->setObjectName(QStringLiteral("introduction"));
    // The paragraph is HTML-escaped so none of its characters are read as markup; the div only
    // carries the line-height percentage that RichTextLabel derives from introFont and 3.
    intro->setText(QStringLiteral("<div style=\"line-height:%1%;\">")
                       .arg(RichTextLabel::lineHeightPercent(introFont, 3)) +
                   QString::fromUtf8(kIntroduction).toHtmlEscaped() + QStringLiteral("</div>"));
    // Forced to rich text so the div is always interpreted, never left to Qt's format detection.
    intro->setTextFormat(Qt::RichText);
    intro->setWordWrap(true);
    column->addWidget(intro);

    column->addSpacing(2);
    auto* urlRow = new QHBoxLayout;
    urlRow->setSpacing(8);
    // Starts empty; refresh() at the end of the constructor fills it.
    m_url = new TokenLabel(QString(), VelmoFont::monospaced(12.5, QFont::Medium), VelmoColor::accent, this);
    m_url->setObjectName(QStringLiteral("baseURL"));
    m_url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    urlRow->addWidget(m_url, 0, Qt::AlignVCenter);
    // Also given an empty value here; refresh() sets it to the same URL as the label.
    m_copy = new CopyButton(QString(), this);
    m_copy->setObjectName(QStringLiteral("copyButton"));
    urlRow->addWidget(m_copy, 0, Qt::AlignVCenter);
    // Created visible; refresh() hides it when the server is running.
    m_badge = new CapabilityBadge(QString::fromUtf8(kStoppedBadge), VelmoColor::warning, this);
    urlRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    urlRow->addStretch(1);
    column->addLayout(urlRow);

    // After refresh() updates the children, update() repaints the card itself as well.
    connect(&m_server, &app::ServerController::stateChanged, this, [this] {
        refresh();
        update();
    });
    connect(&settings, &app::AppSettings::changed, this, [this](app::AppSettings::Key key) {
        // Only the port feeds the URL, so every other key is ignored.
        if (key != app::AppSettings::Key::serverPort) return;
        refresh();
        update();
    });
    // Brings the URL and badge in line before any signal arrives.
    refresh();
}

QString DocsHero::baseURL() const {
    return app::endpointText(m_server.endpointPort());
}

QString DocsHero::shownURL() const {
    return m_url->text();
}

bool DocsHero::showsStoppedBadge() const {
    return !m_badge->isHidden();
}

void DocsHero::refresh() {
    const QString url = baseURL();
    // The label's text is replaced only when it differs, so an unchanged URL leaves the label
    // untouched; the copy button's value is simply set each time.
    if (m_url->text() != url) m_url->setText(url);
    m_copy->setValue(url);
    // Hidden only while the state kind is running; every other kind shows it.
    m_badge->setVisible(m_server.state().kind != app::ServerController::State::Kind::running);
}

void DocsHero::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    // Runs from accentSubtle at the top-left corner to surface at the bottom-right.
    QLinearGradient fill(bounds.topLeft(), bounds.bottomRight());
    fill.setColorAt(0, VelmoColor::accentSubtle.resolve());
    fill.setColorAt(1, VelmoColor::surface.resolve());
    p.fillPath(continuousRoundedRect(bounds, kRadius), fill);
    p.setPen(QPen(VelmoColor::accent.withOpacity(0.18), 0.5));
    p.setBrush(Qt::NoBrush);
    // A 0.5-wide pen paints 0.25 on each side of the path, so insetting the path by 0.25 puts the
    // stroke's outer edge exactly on the bounds; the radius shrinks by the same amount to stay
    // concentric.
    p.drawPath(continuousRoundedRect(bounds.adjusted(0.25, 0.25, -0.25, -0.25), kRadius - 0.25));
}

}  // namespace velmo::ui
