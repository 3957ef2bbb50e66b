#include "ui/screenshots/Gallery.h"

#include "core/ProviderID.h"
#include "ui/components/CapabilityBadge.h"
#include "ui/components/CopyButton.h"
#include "ui/components/CopyField.h"
#include "ui/components/EmptyState.h"
#include "ui/components/ProviderBadge.h"
#include "ui/components/RouterVGlyph.h"
#include "ui/components/SectionHeader.h"
#include "ui/components/StatTile.h"
#include "ui/components/SymbolView.h"
#include "ui/components/TokenLabel.h"
#include "ui/components/VelmoCard.h"
#include "ui/components/VelmoHairline.h"
#include "ui/icons/SystemSymbol.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"
#include "ui/theme/VelmoShadow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <utility>

namespace velmo::screenshots {

namespace {

using namespace velmo::ui;

// A page on the window background.
class Page : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), VelmoColor::background.resolve());
    }
};

QString hex(const DynamicColor& color) {
    return color.resolve().name().toUpper();
}

TokenLabel* caption(const QString& text) {
    return new TokenLabel(text.toUpper(), VelmoFont::smallCaps(), VelmoColor::textTertiary);
}

// A card with the caption `title` over `content`.
QWidget* panel(const QString& title, QLayout* content, int margin = 16) {
    auto* card = new QWidget();
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(10);
    column->addWidget(caption(title));
    column->addLayout(content);
    return velmoCard(card);
}

class Swatch : public QWidget {
public:
    explicit Swatch(DynamicColor color) : m_color(color) { setFixedSize(44, 28); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.fillPath(continuousRoundedRect(r, 7), m_color.resolve());
        p.setPen(QPen(VelmoColor::border.resolve(), 1));
        p.drawPath(continuousRoundedRect(r, 7));
    }

private:
    DynamicColor m_color;
};

QWidget* tokenRow(const QString& name, DynamicColor color) {
    auto* row = new QWidget();
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    h->addWidget(new Swatch(color));
    auto* text = new QVBoxLayout();
    text->setSpacing(1);
    text->addWidget(new TokenLabel(name, VelmoFont::system(13, QFont::Medium), VelmoColor::textPrimary));
    text->addWidget(new TokenLabel(hex(color), VelmoFont::monospaced(11), VelmoColor::textSecondary));
    h->addLayout(text);
    h->addStretch(1);
    return row;
}

// A floating panel with the soft shadow token (the command palette's look).
class SoftPanel : public QWidget {
public:
    SoftPanel() { setMinimumHeight(96); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(16, 12, -16, -20);
        const QPainterPath shape = continuousRoundedRect(r, 12);
        VelmoShadow::paint(p, shape, VelmoShadow::soft());
        p.fillPath(shape, VelmoColor::surface.resolve());
        p.setPen(VelmoColor::textSecondary.resolve());
        p.setFont(VelmoFont::caption());
        p.drawText(r, Qt::AlignCenter, QStringLiteral("VelmoShadow.soft — black 6 %, radius 12, 2 down"));
    }
};

}  // namespace

QWidget* makeTokenGallery() {
    auto* page = new Page();
    auto* root = new QVBoxLayout(page);
    root->setContentsMargins(28, 24, 28, 28);
    root->setSpacing(18);
    root->addWidget(
        new SectionHeader(QStringLiteral("Design tokens"),
                          QStringLiteral("Colours resolve to their light or dark value when drawn.")));

    const std::pair<const char*, DynamicColor> colours[] = {
        {"background", VelmoColor::background},
        {"surface", VelmoColor::surface},
        {"surfaceSecondary", VelmoColor::surfaceSecondary},
        {"accent", VelmoColor::accent},
        {"graphite", VelmoColor::graphite},
        {"accentSubtle", VelmoColor::accentSubtle},
        {"textPrimary", VelmoColor::textPrimary},
        {"textSecondary", VelmoColor::textSecondary},
        {"textTertiary", VelmoColor::textTertiary},
        {"border", VelmoColor::border},
        {"success", VelmoColor::success},
        {"warning", VelmoColor::warning},
        {"danger", VelmoColor::danger},
        {"chartRequests", VelmoColor::chartRequests},
    };
    auto* colourGrid = new QGridLayout();
    colourGrid->setHorizontalSpacing(16);
    colourGrid->setVerticalSpacing(10);
    int i = 0;
    for (const auto& [name, color] : colours) {
        colourGrid->addWidget(tokenRow(QString::fromLatin1(name), color), i / 4, i % 4);
        ++i;
    }

    auto* hues = new QGridLayout();
    hues->setHorizontalSpacing(16);
    hues->setVerticalSpacing(8);
    i = 0;
    for (int p = 0; p <= static_cast<int>(core::ProviderID::custom); ++p) {
        const auto provider = static_cast<core::ProviderID>(p);
        auto* cell = new QHBoxLayout();
        cell->setSpacing(8);
        cell->addWidget(new ProviderBadge(provider));
        cell->addWidget(new TokenLabel(hex(VelmoColor::providerHue(provider)), VelmoFont::monospaced(10.5),
                                       VelmoColor::textTertiary));
        cell->addStretch(1);
        hues->addLayout(cell, i / 5, i % 5);
        ++i;
    }

    auto* type = new QVBoxLayout();
    type->setSpacing(6);
    type->addWidget(new TokenLabel(QStringLiteral("title — Velmo Router 20 semibold"), VelmoFont::title(),
                                   VelmoColor::textPrimary));
    type->addWidget(new TokenLabel(QStringLiteral("heading — Provider keys 15 semibold"),
                                   VelmoFont::heading(), VelmoColor::textPrimary));
    type->addWidget(
        new TokenLabel(QStringLiteral("body 13 — Requests are routed to the first healthy target."),
                       VelmoFont::system(13), VelmoColor::textSecondary));
    type->addWidget(new TokenLabel(QStringLiteral("caption 11 — Resets daily at midnight"),
                                   VelmoFont::caption(), VelmoColor::textSecondary));
    type->addWidget(caption(QStringLiteral("caption style 9.5 semibold, 0.4 tracking")));
    type->addWidget(new TokenLabel(QStringLiteral("$12.48  1,204  98.2%"), VelmoFont::tileValue(),
                                   VelmoColor::textPrimary));
    type->addWidget(new TokenLabel(QStringLiteral("monospaced 12 — http://localhost:8787/v1"),
                                   VelmoFont::monospaced(12), VelmoColor::textPrimary));

    auto* symbols = new QGridLayout();
    symbols->setHorizontalSpacing(6);
    symbols->setVerticalSpacing(10);
    i = 0;
    for (const QString& name : systemSymbolNames()) {
        auto* cell = new QVBoxLayout();
        cell->setSpacing(4);
        auto* icons = new QHBoxLayout();
        icons->setSpacing(8);
        icons->addStretch(1);
        icons->addWidget(new SymbolView(name, 22, VelmoColor::textPrimary));
        icons->addWidget(new SymbolView(name, 13, VelmoColor::textSecondary, SymbolWeight::medium));
        icons->addStretch(1);
        cell->addLayout(icons);
        auto* label = new TokenLabel(name, VelmoFont::system(9), VelmoColor::textTertiary);
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
        label->setFixedWidth(112);
        cell->addWidget(label, 0, Qt::AlignHCenter);
        symbols->addLayout(cell, i / 8, i % 8);
        ++i;
    }

    root->addWidget(panel(QStringLiteral("VelmoColor"), colourGrid));
    root->addWidget(panel(QStringLiteral("VelmoColor.providerHue"), hues));
    auto* lower = new QHBoxLayout();
    lower->setSpacing(18);
    auto* shadow = new QVBoxLayout();
    shadow->addWidget(new SoftPanel());
    auto* left = new QVBoxLayout();
    left->setSpacing(18);
    left->addWidget(panel(QStringLiteral("VelmoFont"), type));
    lower->addLayout(left, 3);
    auto* shadowCard = new QVBoxLayout();
    shadowCard->addWidget(caption(QStringLiteral("VelmoShadow")));
    shadowCard->addWidget(new SoftPanel());
    shadowCard->addStretch(1);
    lower->addLayout(shadowCard, 2);
    root->addLayout(lower);
    root->addWidget(panel(QStringLiteral("System symbols"), symbols));
    root->addStretch(1);
    delete shadow;
    return page;
}

QWidget* makeComponentGallery() {
    auto* page = new Page();
    auto* root = new QVBoxLayout(page);
    root->setContentsMargins(28, 24, 28, 28);
    root->setSpacing(18);

    auto* brand = new QHBoxLayout();
    brand->setSpacing(8);
    brand->addWidget(new RouterVGlyph(20), 0, Qt::AlignVCenter);
    brand->addWidget(
        new TokenLabel(QStringLiteral("Velmo Router"), VelmoFont::heading(), VelmoColor::textPrimary), 0,
        Qt::AlignVCenter);
    brand->addSpacing(24);
    brand->addWidget(new RouterVGlyph(44), 0, Qt::AlignVCenter);
    brand->addStretch(1);
    root->addLayout(brand);
    root->addWidget(new VelmoHairline());
    root->addWidget(
        new SectionHeader(QStringLiteral("Dashboard"),
                          QStringLiteral("Local gateway for every provider — http://localhost:8787/v1")));

    auto* tiles = new QHBoxLayout();
    tiles->setSpacing(12);
    tiles->addWidget(new StatTile(QStringLiteral("Requests"), QStringLiteral("1204"), QStringLiteral("today"),
                                  VelmoColor::textPrimary));
    tiles->addWidget(new StatTile(QStringLiteral("Tokens"), QStringLiteral("2.4M"),
                                  QStringLiteral("in 1.9M · out 512K"), VelmoColor::textPrimary));
    tiles->addWidget(
        new StatTile(QStringLiteral("Cost"), QStringLiteral("$0.70"), std::nullopt, VelmoColor::accent));
    tiles->addWidget(new StatTile(QStringLiteral("Errors"), QStringLiteral("3"),
                                  QStringLiteral("0.2% of requests"), VelmoColor::danger));
    root->addLayout(tiles);

    auto* copies = new QVBoxLayout();
    copies->setSpacing(10);
    copies->addWidget(new CopyField(QStringLiteral("http://localhost:8787/v1"), std::nullopt, 13));
    copies->addWidget(new CopyField(QStringLiteral("sk-live-0123456789abcdef"), QStringLiteral("••••cdef"),
                                    12, ClipboardContent::secret));
    auto* narrow = new CopyField(
        QStringLiteral("anthropic/claude-long-model-name-that-is-shortened-in-the-middle-20250101"),
        std::nullopt, 12);
    narrow->setMaximumWidth(300);
    copies->addWidget(narrow);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    buttons->addWidget(
        new TokenLabel(QStringLiteral("CopyButton"), VelmoFont::caption(), VelmoColor::textSecondary));
    buttons->addWidget(new CopyButton(QStringLiteral("a")));
    auto* copied = new CopyButton(QStringLiteral("b"));
    CopyButton::setScheduler([](std::chrono::milliseconds, QObject*, std::function<void()>) {});
    copied->click();  // shows the checkmark (its reset is dropped for the shot)
    CopyButton::setScheduler(nullptr);
    buttons->addWidget(copied);
    buttons->addStretch(1);
    copies->addLayout(buttons);

    auto* badges = new QVBoxLayout();
    badges->setSpacing(10);
    auto* caps = new QHBoxLayout();
    caps->setSpacing(6);
    caps->addWidget(new CapabilityBadge(QStringLiteral("Vision"), VelmoColor::accent));
    caps->addWidget(new CapabilityBadge(QStringLiteral("Tools"), VelmoColor::success));
    caps->addWidget(
        new CapabilityBadge(QStringLiteral("Reasoning"), VelmoColor::providerHue(core::ProviderID::qwen)));
    caps->addWidget(new CapabilityBadge(QStringLiteral("Citations"), VelmoColor::warning));
    caps->addWidget(new CapabilityBadge(QStringLiteral("Legacy"), VelmoColor::textTertiary));
    caps->addWidget(new CapabilityBadge(QStringLiteral("500"), VelmoColor::danger));
    caps->addStretch(1);
    badges->addLayout(caps);
    auto* providers = new QGridLayout();
    providers->setHorizontalSpacing(18);
    providers->setVerticalSpacing(8);
    for (int p = 0; p <= static_cast<int>(core::ProviderID::custom); ++p)
        providers->addWidget(new ProviderBadge(static_cast<core::ProviderID>(p)), p / 5, p % 5);
    badges->addLayout(providers);

    auto* middle = new QHBoxLayout();
    middle->setSpacing(18);
    middle->addWidget(panel(QStringLiteral("CopyField"), copies), 1);
    middle->addWidget(panel(QStringLiteral("CapabilityBadge · ProviderBadge"), badges), 1);
    root->addLayout(middle);

    auto* lower = new QHBoxLayout();
    lower->setSpacing(18);
    auto* empty = new QVBoxLayout();
    empty->addWidget(
        new EmptyState(QStringLiteral("list.bullet.rectangle"), QStringLiteral("No requests yet"),
                       QStringLiteral("Point a client at the endpoint above; every request shows up "
                                      "here with its model, status, latency and cost.")));
    auto* emptyCard = panel(QStringLiteral("EmptyState"), empty);
    emptyCard->setMinimumHeight(230);
    lower->addWidget(emptyCard, 1);

    auto* controls = new QVBoxLayout();
    controls->setSpacing(10);
    auto* line = new QLineEdit();
    line->setPlaceholderText(QStringLiteral("Filter by model or status"));
    controls->addWidget(line);
    auto* pick = new QComboBox();
    pick->addItems({QStringLiteral("Localhost only"), QStringLiteral("LAN (requires a local API key)")});
    controls->addWidget(pick);
    auto* check = new QCheckBox(QStringLiteral("Start the server when the app launches"));
    check->setChecked(true);
    controls->addWidget(check);
    controls->addWidget(new QCheckBox(QStringLiteral("Show the menu bar extra")));
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 8);
    slider->setValue(2);
    controls->addWidget(slider);
    auto* pushes = new QHBoxLayout();
    auto* primary = new QPushButton(QStringLiteral("Export config…"));
    primary->setDefault(true);
    pushes->addWidget(primary);
    pushes->addWidget(new QPushButton(QStringLiteral("Import config…")));
    auto* disabled = new QPushButton(QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    pushes->addWidget(disabled);
    pushes->addStretch(1);
    controls->addLayout(pushes);
    lower->addWidget(panel(QStringLiteral("Plain Qt widgets (Fusion + token palette)"), controls), 1);
    root->addLayout(lower);
    root->addStretch(1);
    return page;
}

QWidget* makeSymbolGallery() {
    auto* page = new Page();
    auto* root = new QVBoxLayout(page);
    root->setContentsMargins(28, 24, 28, 28);
    root->setSpacing(14);
    root->addWidget(new SectionHeader(QStringLiteral("System symbols"),
                                      QStringLiteral("Drawn by the application at 48, 24, 16 and 12 px.")));
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(14);
    int i = 0;
    for (const QString& name : systemSymbolNames()) {
        auto* cell = new QVBoxLayout();
        cell->setSpacing(6);
        auto* icons = new QHBoxLayout();
        icons->setSpacing(10);
        icons->addStretch(1);
        icons->addWidget(new SymbolView(name, 48, VelmoColor::textPrimary), 0, Qt::AlignBottom);
        icons->addWidget(new SymbolView(name, 24, VelmoColor::textPrimary), 0, Qt::AlignBottom);
        icons->addWidget(new SymbolView(name, 16, VelmoColor::accent, SymbolWeight::medium), 0,
                         Qt::AlignBottom);
        icons->addWidget(new SymbolView(name, 12, VelmoColor::textSecondary, SymbolWeight::medium), 0,
                         Qt::AlignBottom);
        icons->addStretch(1);
        cell->addLayout(icons);
        auto* label = new TokenLabel(name, VelmoFont::system(10), VelmoColor::textSecondary);
        label->setAlignment(Qt::AlignHCenter);
        cell->addWidget(label);
        grid->addLayout(cell, i / 5, i % 5);
        ++i;
    }
    root->addWidget(panel(QStringLiteral("Every name"), grid));
    root->addStretch(1);
    return page;
}

}  // namespace velmo::screenshots
