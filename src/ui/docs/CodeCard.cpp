#include "ui/docs/CodeCard.h"

#include "ui/components/CopyButton.h"
#include "ui/components/RichTextLabel.h"
#include "ui/components/SidewaysScroll.h"
#include "ui/components/TextSize.h"
#include "ui/components/TokenLabel.h"
#include "ui/components/VelmoHairline.h"
#include "ui/docs/Dot.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace velmo::ui {

namespace {

constexpr double kRadius = 16;
constexpr int kCodeMargin = 12;

}  // namespace

QString CodeCard::language(const QString& code) {
    if (code.contains(QStringLiteral("import OpenAI"))) return QStringLiteral("javascript");
    if (code.contains(QStringLiteral("await client"))) return QStringLiteral("javascript");
    if (code.contains(QStringLiteral("from openai"))) return QStringLiteral("python");
    if (code.contains(QStringLiteral("client ="))) return QStringLiteral("python");
    if (code.startsWith(QStringLiteral("curl"))) return QStringLiteral("bash");
    if (code.startsWith(u'{')) return QStringLiteral("json");
    if (code.startsWith(u'[')) return QStringLiteral("json");
    return QStringLiteral("code");
}

CodeCard::CodeCard(QString code, QWidget* parent) : QWidget(parent), m_code(std::move(code)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_titleBar = new QWidget(this);
    auto* bar = new QHBoxLayout(m_titleBar);
    bar->setContentsMargins(12, 8, 12, 8);
    bar->setSpacing(8);
    auto* dots = new QHBoxLayout;
    dots->setSpacing(4);
    for (int i = 0; i < 3; ++i) dots->addWidget(new Dot(7, 0, VelmoColor::border, m_titleBar));
    bar->addLayout(dots);
    auto* label =
        new TokenLabel(language(m_code), VelmoFont::monospaced(10), VelmoColor::textTertiary, m_titleBar);
    label->setObjectName(QStringLiteral("language"));
    bar->addWidget(label);
    bar->addStretch(1);
    m_copy = new CopyButton(m_code, m_titleBar);
    m_copy->setObjectName(QStringLiteral("copyButton"));
    bar->addWidget(m_copy);
    column->addWidget(m_titleBar);
    column->addWidget(new VelmoHairline(this));

    // Rich text only for the extra line spacing; the text itself is escaped and shown verbatim.
    const QFont codeFont = VelmoFont::monospaced(12);
    auto* text = new TokenLabel(QString(), codeFont, VelmoColor::textPrimary, this);
    text->setObjectName(QStringLiteral("code"));
    text->setTextFormat(Qt::RichText);
    // Selected with the mouse; from the keyboard the view scrolls and the copy button copies it
    // all: the text is no Tab stop of its own.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The code keeps the card's inner margin at every scroll position; the thin bar that shows it
    // scrolls runs in the bottom margin.
    auto* body = new QWidget(this);
    auto* bodyRow = new QHBoxLayout(body);
    bodyRow->setContentsMargins(kCodeMargin, kCodeMargin, kCodeMargin, kCodeMargin);
    auto* scroll = new SidewaysScroll(text, VelmoColor::surface, body);
    scroll->setObjectName(QStringLiteral("codeView"));
    scroll->setAccessibleName(QStringLiteral("Code"));
    scroll->positionBar()->setObjectName(QStringLiteral("codeScrollBar"));
    scroll->positionBar()->setAccessibleName(QStringLiteral("Code"));
    bodyRow->addWidget(scroll);
    // Lines never wrap: the text is as wide as its longest line, and scrolls sideways in the card.
    // The extra line spacing is in pixels, so its share of a line is measured again with the font.
    followFont(text, [this, text, scroll] {
        text->setText(QStringLiteral("<div style=\"white-space:pre; line-height:%1%;\">")
                          .arg(RichTextLabel::lineHeightPercent(text->font(), 2.5)) +
                      m_code.toHtmlEscaped() + QStringLiteral("</div>"));
        text->setMinimumWidth(text->sizeHint().width());
        scroll->setFixedHeight(text->sizeHint().height());
    });
    column->addWidget(body);
}

void CodeCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    const QPainterPath shape = continuousRoundedRect(bounds, kRadius);
    p.setClipPath(shape);
    p.fillRect(bounds, VelmoColor::surface.resolve());
    p.fillRect(QRectF(m_titleBar->geometry()), VelmoColor::surfaceSecondary.resolve());
    p.setClipping(false);
    // 0.5 wide, inside the edge.
    p.setPen(QPen(VelmoColor::border.resolve(), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(continuousRoundedRect(bounds.adjusted(0.25, 0.25, -0.25, -0.25), kRadius - 0.25));
}

}  // namespace velmo::ui
