/*
 * Builds one catalog model's row out of child widgets and keeps them in step with the routing
 * configuration store. The constructor lays out the star, the id line, the provider line,
 * "Fallbacks…", the capability badges, the context and price labels and the switch, wires the star
 * and the switch to store writes, then calls refresh() to take the stored favourite, disabled and
 * chain state. refresh() reads the store on each call and rebuilds the chain badge only when the
 * chain length differs from the one shown. Hover comes from the pointer (enterEvent/leaveEvent)
 * and from focus on the row's own controls (eventFilter). setHovering shows the hover-only
 * controls and animates m_hoverFill, which paintEvent and the star's opacity both read.
 */
#include "ui/models/ModelRow.h"

#include "app/NumberFormat.h"
#include "app/RouterConfigStore.h"
#include "ui/components/CapabilityBadge.h"
#include "ui/components/CopyButton.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/ProviderBadge.h"
#include "ui/components/SwitchToggle.h"
#include "ui/components/TokenLabel.h"
#include "ui/components/VelmoHairline.h"
#include "ui/models/StarButton.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"
#include "ui/theme/VelmoMotion.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace velmo::ui {

namespace {

// Fixed column widths, so the context and price columns line up from row to row whatever each
// row's text is.
constexpr int kContextWidth = 62;
constexpr int kPricesWidth = 112;
// Matches the row's 20-point left margin, so the hairline starts under the star.
constexpr int kDividerIndent = 20;

}  // namespace

ModelRow::ModelRow(core::AIModel model, EditChain editChain, app::RouterConfigStore& routerConfig,
                   QWidget* parent)
    : QWidget(parent),
      m_model(std::move(model)),
      m_namespacedID(m_model.namespacedID()),
      m_editChain(std::move(editChain)),
      m_routerConfig(routerConfig) {
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Converted once; it serves as the id label's text and the accessible description of the star
    // and the switch.
    const QString id = QString::fromUtf8(m_namespacedID);

    m_star = new StarButton(this);
    m_star->setAccessibleDescription(id);
    // The handler ignores the result and does not call refresh(), so the star's look changes only
    // when refresh() runs.
    connect(m_star, &StarButton::clicked, this, [this] {
        // A failed save changes nothing; the screen shows the store's error.
        (void)m_routerConfig.toggleFavorite(m_namespacedID);
    });

    // First line: id, copy button (hover only), FEATURED / LEGACY / CHAIN badges.
    m_id = new ElidedLabel(id, VelmoFont::monospaced(12.5, QFont::Medium), VelmoColor::textPrimary,
                           Qt::ElideMiddle, this);
    m_copy = new CopyButton(id, this);
    // The first line is as tall as a badge and the copy button whether the row shows them, so
    // every row has one height, hovered or not.
    static const int lineHeight =
        std::max(CapabilityBadge(QStringLiteral("X"), VelmoColor::graphite).sizeHint().height(),
                 m_copy->sizeHint().height());
    // lineHeight is static: it is measured while the first row is built, and every later row
    // reuses that value.
    m_id->setMinimumHeight(lineHeight);
    // Hidden until setHovering(true).
    m_copy->setVisible(false);
    m_firstLine = new QHBoxLayout();
    m_firstLine->setContentsMargins(0, 0, 0, 0);
    m_firstLine->setSpacing(8);
    m_firstLine->addWidget(m_id, 0, Qt::AlignVCenter);
    m_firstLine->addWidget(m_copy, 0, Qt::AlignVCenter);
    if (m_model.isRecommended)
        m_firstLine->addWidget(new CapabilityBadge(QStringLiteral("FEATURED"), VelmoColor::accent, this), 0,
                               Qt::AlignVCenter);
    if (m_model.isLegacy)
        m_firstLine->addWidget(new CapabilityBadge(QStringLiteral("LEGACY"), VelmoColor::textTertiary, this),
                               0, Qt::AlignVCenter);
    // Recorded after FEATURED and LEGACY but before the stretch, so refresh() inserts CHAIN after
    // them. For example, a recommended legacy model has id, copy, FEATURED and LEGACY here, so the
    // index is 4.
    m_chainBadgeIndex = m_firstLine->count();
    m_firstLine->addStretch(1);

    // Second line: provider and display name.
    auto* secondLine = new QHBoxLayout();
    secondLine->setContentsMargins(0, 0, 0, 0);
    secondLine->setSpacing(8);
    secondLine->addWidget(new ProviderBadge(m_model.provider, this), 0, Qt::AlignVCenter);
    auto* name = new TokenLabel(QString::fromUtf8(m_model.displayName), VelmoFont::caption(),
                                VelmoColor::textTertiary, this);
    // Plain text, so a display name is never read as markup.
    name->setTextFormat(Qt::PlainText);
    secondLine->addWidget(name, 0, Qt::AlignVCenter);
    secondLine->addStretch(1);

    auto* nameBlock = new QVBoxLayout();
    nameBlock->setContentsMargins(0, 0, 0, 0);
    nameBlock->setSpacing(3);
    nameBlock->addLayout(m_firstLine);
    nameBlock->addLayout(secondLine);

    m_fallbacks = new QPushButton(QStringLiteral("Fallbacks…"), this);
    m_fallbacks->setFont(VelmoFont::caption());
    m_fallbacks->setAutoDefault(false);
    m_fallbacks->setVisible(false);
    // With an empty EditChain the button does nothing.
    connect(m_fallbacks, &QPushButton::clicked, this, [this] {
        if (m_editChain) m_editChain(m_namespacedID);
    });

    auto* capabilities = new QHBoxLayout();
    capabilities->setContentsMargins(0, 0, 0, 0);
    capabilities->setSpacing(4);
    const auto& caps = m_model.capabilities;
    // Only the capabilities a model has get a badge. m_badges keeps them in the order VISION,
    // TOOLS, REASONING, SEARCH for badgeLabels(); SEARCH stands for caps.citations.
    const auto addCapability = [&](bool shown, const char* label, DynamicColor tint) {
        if (!shown) return;
        auto* badge = new CapabilityBadge(QString::fromLatin1(label), tint, this);
        m_badges.push_back(badge);
        capabilities->addWidget(badge, 0, Qt::AlignVCenter);
    };
    addCapability(caps.vision, "VISION", VelmoColor::graphite);
    addCapability(caps.tools, "TOOLS", VelmoColor::graphite);
    addCapability(caps.reasoning, "REASONING", VelmoColor::accent);
    addCapability(caps.citations, "SEARCH", VelmoColor::graphite);

    m_context = new TokenLabel(QString::fromUtf8(m_model.contextBadge()), VelmoFont::monospaced(11),
                               VelmoColor::textSecondary, this);
    m_context->setTextFormat(Qt::PlainText);
    m_context->setFixedWidth(kContextWidth);
    m_context->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_prices = new TokenLabel(app::formatPrices(m_model.pricing), VelmoFont::monospaced(11),
                              VelmoColor::textSecondary, this);
    m_prices->setTextFormat(Qt::PlainText);
    m_prices->setFixedWidth(kPricesWidth);
    m_prices->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_switch = new SwitchToggle(this);
    m_switch->setCheckable(true);
    m_switch->setAccessibleName(QStringLiteral("Enabled"));
    m_switch->setAccessibleDescription(id);
    connect(m_switch, &SwitchToggle::toggled, this, [this](bool on) {
        // The store takes "disabled", the inverse of the switch's "on". On failure, the blocker
        // keeps the restoring setChecked from emitting toggled and re-entering this handler.
        if (!m_routerConfig.setDisabled(!on, m_namespacedID)) {
            // Not saved, so not made: the switch shows what the file still says.
            const QSignalBlocker blocker(m_switch);
            m_switch->setChecked(!disabled());
        }
    });

    // The row's content comes first and the divider sits below it inside this widget, which is why
    // paintEvent leaves the last pixel row unfilled.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout();
    column->addLayout(row);
    auto* divider = new QHBoxLayout();
    divider->setContentsMargins(kDividerIndent, 0, 0, 0);
    divider->addWidget(new VelmoHairline(this));
    column->addLayout(divider);
    row->setContentsMargins(20, 8, 20, 8);
    row->setSpacing(16);
    row->addWidget(m_star, 0, Qt::AlignVCenter);
    row->addLayout(nameBlock, 1);
    row->addWidget(m_fallbacks, 0, Qt::AlignVCenter);
    row->addLayout(capabilities);
    row->addWidget(m_context, 0, Qt::AlignVCenter);
    row->addWidget(m_prices, 0, Qt::AlignVCenter);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);

    // Focus entering or leaving any of these four controls reaches eventFilter, which opens or
    // closes the row.
    for (QWidget* control : std::initializer_list<QWidget*>{m_star, m_copy, m_fallbacks, m_switch})
        control->installEventFilter(this);

    m_hoverAnimation.setEasingCurve(VelmoMotion::hover.curve);
    m_hoverAnimation.setDuration(VelmoMotion::hover.durationMs);
    connect(&m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_hoverFill = v.toDouble();
        // A non-favourite star's opacity follows the fill: 0.25 at fill 0, 1.0 at fill 1. For
        // example, fill 0.4 gives 0.25 + 0.3 = 0.55.
        m_star->setState(favorite(), favorite() ? 1.0 : 0.25 + 0.75 * m_hoverFill);
        update();
    });
    // Runs once every child exists. Because m_chainLength starts at -1, the first call always
    // compares unequal, so even a chain length of 0 is recorded (with no badge made).
    refresh();
}

bool ModelRow::disabled() const {
    return m_routerConfig.config().disabledIDs.contains(m_namespacedID);
}

bool ModelRow::favorite() const {
    return m_routerConfig.config().favoriteIDs.contains(m_namespacedID);
}

void ModelRow::refresh() {
    const bool isFavorite = favorite();
    // A favourite star, or any star while the row is hovering, is drawn fully opaque; otherwise
    // its opacity follows the current fill.
    m_star->setState(isFavorite, isFavorite || m_hovering ? 1.0 : 0.25 + 0.75 * m_hoverFill);

    const bool isDisabled = disabled();
    QFont idFont = m_id->font();
    // The font is touched only when the strike-out state actually changes, so an unchanged row
    // skips the re-elide.
    if (idFont.strikeOut() != isDisabled) {
        idFont.setStrikeOut(isDisabled);
        m_id->setFont(idFont);
        m_id->setFullText(m_id->fullText());  // elide again in the new font
    }
    m_id->setTextColor(isDisabled ? VelmoColor::textTertiary : VelmoColor::textPrimary);
    {
        // Blocked so that showing the stored state does not emit toggled and write that same state
        // back to the store.
        const QSignalBlocker blocker(m_switch);
        m_switch->setChecked(!isDisabled);
    }
    m_switch->setToolTip(isDisabled ? QStringLiteral("Disabled — 404s through the API")
                                    : QStringLiteral("Enabled"));

    const auto& chains = m_routerConfig.config().fallbackChains;
    const auto chain = chains.find(m_namespacedID);
    // A model with no entry in fallbackChains counts as length 0, which shows no badge.
    const int length = chain == chains.end() ? 0 : static_cast<int>(chain->second.size());
    if (length != m_chainLength) {
        m_chainLength = length;
        // Deleting the old badge also removes it from m_firstLine. A new badge is made only for a
        // positive length.
        delete m_chainBadge;
        m_chainBadge = nullptr;
        if (length > 0) {
            m_chainBadge =
                new CapabilityBadge(QStringLiteral("CHAIN +%1").arg(length), VelmoColor::graphite, this);
            m_firstLine->insertWidget(m_chainBadgeIndex, m_chainBadge, 0, Qt::AlignVCenter);
        }
    }
}

void ModelRow::setHovering(bool hovering) {
    // Repeated enter or focus events with no change do nothing, so they never restart the fade.
    if (hovering == m_hovering) return;
    m_hovering = hovering;
    m_copy->setVisible(hovering);
    m_fallbacks->setVisible(hovering);
    m_hoverAnimation.stop();
    // A hidden row jumps straight to the end state without animating and refreshes the star's
    // opacity right away.
    if (!isVisible()) {
        m_hoverFill = hovering ? 1.0 : 0.0;
        refresh();
        update();
        return;
    }
    // The fade starts from the current fill, so a reversal mid-fade continues smoothly, e.g. from
    // 0.6 back down to 0.
    m_hoverAnimation.setStartValue(m_hoverFill);
    m_hoverAnimation.setEndValue(hovering ? 1.0 : 0.0);
    m_hoverAnimation.start();
}

bool ModelRow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        setHovering(true);
    } else if (event->type() == QEvent::FocusOut) {
        // The new focus widget is known by now: the row stays open while the focus is in it.
        if (!isAncestorOf(QApplication::focusWidget()) && !underMouse()) setHovering(false);
    }
    // Events are only observed here: the base result is returned, so the controls still receive
    // them.
    return QWidget::eventFilter(watched, event);
}

void ModelRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void ModelRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void ModelRow::paintEvent(QPaintEvent*) {
    // At zero fill nothing is painted, and the background shows through.
    if (m_hoverFill <= 0) return;
    QPainter p(this);
    // The divider's pixel row stays clear of the fill.
    p.fillRect(rect().adjusted(0, 0, 0, -1), VelmoColor::surfaceSecondary.withOpacity(m_hoverFill));
}

// The first-line walk picks up FEATURED, LEGACY and CHAIN in layout order; the stretch item has no
// widget and is skipped. The capability badges follow.
QStringList ModelRow::badgeLabels() const {
    QStringList labels;
    for (int i = 0; i < m_firstLine->count(); ++i)
        if (auto* badge = qobject_cast<CapabilityBadge*>(m_firstLine->itemAt(i)->widget()))
            labels << badge->label();
    for (const CapabilityBadge* badge : m_badges) labels << badge->label();
    return labels;
}

QString ModelRow::contextText() const {
    return m_context->text();
}

QString ModelRow::pricesText() const {
    return m_prices->text();
}

}  // namespace velmo::ui
