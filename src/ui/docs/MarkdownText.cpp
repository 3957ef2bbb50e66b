#include "ui/docs/MarkdownText.h"

#include "app/InlineMarkdown.h"
#include "ui/components/VelmoHairline.h"
#include "ui/docs/CodeCard.h"
#include "ui/docs/Dot.h"
#include "ui/docs/TableCard.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoFont.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace velmo::ui {

namespace {

// The accent bar of a level-2 heading: 4 × 18, corner radius 2.
class AccentBar final : public QWidget {
public:
    explicit AccentBar(QWidget* parent) : QWidget(parent) { setFixedSize(4, 18); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(continuousRoundedRect(QRectF(rect()), 2), VelmoColor::accent.resolve());
    }
};

QString colorName(const QColor& color) {
    return color.name(QColor::HexRgb);
}

// A widget holding `child` with the given space around it.
QWidget* padded(QWidget* child, int left, int top, int right, int bottom, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    child->setParent(box);
    layout->addWidget(child);
    return box;
}

}  // namespace

QString MarkdownText::attributed(const QString& text) {
    const auto runs = app::InlineMarkdown::parse(text);
    const QString codeFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    QString html;
    for (const app::InlineRun& run : runs) {
        QString piece = run.text.toHtmlEscaped();
        if (run.code)
            piece = QStringLiteral("<span style=\"font-family:'%1'; background-color:%2;\">%3</span>")
                        .arg(codeFamily.toHtmlEscaped(), colorName(VelmoColor::surfaceSecondary.resolve()),
                             piece);
        if (run.emphasis) piece = QStringLiteral("<i>") + piece + QStringLiteral("</i>");
        if (run.strong) piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
        if (!run.link.isEmpty())
            piece = QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none;\">%3</a>")
                        .arg(run.link.toHtmlEscaped(), colorName(VelmoColor::accent.resolve()), piece);
        html += piece;
    }
    return html;
}

void MarkdownText::setTextColor(QLabel* label, const DynamicColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color.resolve());
    palette.setColor(QPalette::Text, color.resolve());
    label->setPalette(palette);
}

int MarkdownText::lineHeightPercent(const QFont& font, double extra) {
    const double lineSpacing = QFontMetricsF(font).lineSpacing();
    if (!(lineSpacing > 0)) return 100;
    return static_cast<int>(std::lround(100.0 * (lineSpacing + extra) / lineSpacing));
}

QLabel* MarkdownText::styledLabel(const QString& text, const QFont& font, double extraLineSpacing,
                                  QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    const int percent = lineHeightPercent(font, extraLineSpacing);
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<div style=\"white-space:pre-wrap; line-height:%1%;\">").arg(percent) +
                   attributed(text) + QStringLiteral("</div>"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString& link) {
        const QUrl url(link);
        if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
            QDesktopServices::openUrl(url);
    });
    setTextColor(label, VelmoColor::textPrimary);
    return label;
}

MarkdownText::MarkdownText(QString markdown, QWidget* parent)
    : QWidget(parent), m_markdown(std::move(markdown)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    for (const auto& block : app::MarkdownText(m_markdown).blocks()) {
        if (QWidget* view = render(block)) column->addWidget(view);
    }
}

QWidget* MarkdownText::render(const app::MarkdownText::Block& block) {
    using Kind = app::MarkdownText::Block::Kind;
    switch (block.kind) {
        case Kind::heading:
            return heading(block.level, block.text);
        case Kind::code:
            return new CodeCard(block.text, this);
        case Kind::table:
            return new TableCard(block.header, block.rows, this);
        case Kind::paragraph:
            return styledLabel(block.text, VelmoFont::system(13.5), 3.5, this);
        case Kind::bullet: {
            auto* row = new QWidget(this);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(4, 0, 0, 0);
            layout->setSpacing(8);
            layout->addWidget(new Dot(5, 7, VelmoColor::accent, row), 0, Qt::AlignTop);
            layout->addWidget(styledLabel(block.text, VelmoFont::system(13.5), 3, row), 1, Qt::AlignTop);
            return row;
        }
        case Kind::rule:
            return padded(new VelmoHairline, 0, 8, 0, 8, this);
    }
    return nullptr;
}

QWidget* MarkdownText::heading(std::int64_t level, const QString& text) {
    if (level <= 1) return nullptr;
    if (level == 2) {
        auto* row = new QWidget(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 20, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(new AccentBar(row), 0, Qt::AlignVCenter);
        layout->addWidget(styledLabel(text, VelmoFont::system(18, QFont::DemiBold), 0, row), 1,
                          Qt::AlignVCenter);
        return row;
    }
    return padded(styledLabel(text, VelmoFont::heading(), 0, nullptr), 0, 8, 0, 0, this);
}

}  // namespace velmo::ui
