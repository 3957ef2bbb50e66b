/*
 * Turns markdown into a column of Qt widgets. The constructor parses the text with
 * app::MarkdownDocument and asks render for one widget per block, skipping any block that yields
 * null. render picks a widget by block kind and delegates headings to heading. Widgets are
 * parented to this view or to a row inside it. The private AccentBar and padded helpers build the
 * level-2 marker and the margined wrappers.
 */
#include "ui/docs/MarkdownText.h"

#include "ui/components/RichTextLabel.h"
#include "ui/components/VelmoHairline.h"
#include "ui/docs/CodeCard.h"
#include "ui/docs/Dot.h"
#include "ui/docs/TableCard.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace velmo::ui {

namespace {

// The accent bar of a level-2 heading: 4 × 18, corner radius 2.
class AccentBar final : public QWidget {
public:
    // The fixed size keeps the layout from stretching the bar, so it stays 4 × 18 whatever the
    // heading's height.
    explicit AccentBar(QWidget* parent) : QWidget(parent) { setFixedSize(4, 18); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The colour is resolved at paint time so the bar follows appearance changes.
        p.fillPath(continuousRoundedRect(QRectF(rect()), 2), VelmoColor::accent.resolve());
    }
};

// A widget holding `child` with the given space around it.
QWidget* padded(QWidget* child, int left, int top, int right, int bottom, QWidget* parent) {
    // Reparenting `child` into the box means callers can create it parentless, as the hairline in
    // render is.
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    child->setParent(box);
    layout->addWidget(child);
    return box;
}

}  // namespace

MarkdownText::MarkdownText(QString markdown, QWidget* parent)
    : QWidget(parent), m_markdown(std::move(markdown)) {
    // Block widgets are added in document order; the 12-pixel spacing is the only gap between
    // blocks, and headings and rules add their own top margins on top of it.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    for (const auto& block : app::MarkdownDocument(m_markdown).blocks()) {
        // A null result, such as a level-1 heading, is dropped, so it takes up neither a slot nor
        // a 12-pixel gap.
        if (QWidget* view = render(block)) column->addWidget(view);
    }
}

// Each kind gets a fresh widget parented to this view; callers own placement only, not lifetime.
QWidget* MarkdownText::render(const app::MarkdownDocument::Block& block) {
    using Kind = app::MarkdownDocument::Block::Kind;
    switch (block.kind) {
        case Kind::heading:
            return heading(block.level, block.text);
        case Kind::code:
            return new CodeCard(block.text, this);
        case Kind::table:
            return new TableCard(block.header, block.rows, this);
        case Kind::paragraph:
            return new RichTextLabel(block.text, VelmoFont::system(13.5), 3.5, VelmoColor::textPrimary, this);
        case Kind::bullet: {
            auto* row = new QWidget(this);
            auto* layout = new QHBoxLayout(row);
            // The 4-pixel left inset and 8-pixel gap indent the bullet's text 17 pixels: 4 + the
            // 5-pixel dot + 8.
            layout->setContentsMargins(4, 0, 0, 0);
            layout->setSpacing(8);
            // Both children are top-aligned, so the dot sits 7 pixels below the text's top edge
            // whatever number of lines the text wraps to.
            layout->addWidget(new Dot(5, 7, VelmoColor::accent, row), 0, Qt::AlignTop);
            layout->addWidget(
                new RichTextLabel(block.text, VelmoFont::system(13.5), 3, VelmoColor::textPrimary, row), 1,
                Qt::AlignTop);
            return row;
        }
        case Kind::rule:
            // A rule becomes a hairline with 8 pixels above and below, in addition to the column's
            // 12-pixel spacing.
            return padded(new VelmoHairline, 0, 8, 0, 8, this);
    }
    // Reached only for a kind the switch does not list; the constructor skips the null.
    return nullptr;
}

// `level` comes from the parsed block; values of 1 and below return null, so no title row is
// shown.
QWidget* MarkdownText::heading(std::int64_t level, const QString& text) {
    if (level <= 1) return nullptr;
    if (level == 2) {
        auto* row = new QWidget(this);
        auto* layout = new QHBoxLayout(row);
        // The extra 20 pixels above a level-2 heading set it apart from the preceding block.
        layout->setContentsMargins(0, 20, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(new AccentBar(row), 0, Qt::AlignVCenter);
        layout->addWidget(
            new RichTextLabel(text, VelmoFont::system(18, QFont::DemiBold), 0, VelmoColor::textPrimary, row),
            1, Qt::AlignVCenter);
        return row;
    }
    // Every level above 2 gets the same font and an 8-pixel top margin.
    return padded(new RichTextLabel(text, VelmoFont::heading(), 0), 0, 8, 0, 0, this);
}

}  // namespace velmo::ui
