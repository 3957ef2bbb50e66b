#pragma once

#include "ui/components/TokenLabel.h"
#include "ui/theme/VelmoColor.h"

#include <QString>

#include <array>
#include <cstddef>

class QFont;

namespace velmo::ui {

// A word-wrapped label showing the inline Markdown of a text as rich text, in a colour token and
// with extra space between lines; links open in the browser (http and https only). Like
// TokenLabel it follows the appearance: the text colour, the tint behind code spans and the link
// colour are taken again at every change of appearance.
//
// Only a text with a link is a Tab stop: Tab (Shift+Tab) enters it on its first (last) link and
// goes from link to link, Return opens the one in focus. A text without one is selected with the
// mouse only, so a page of prose is no long walk of stops where nothing happens.
class RichTextLabel final : public TokenLabel {
    Q_OBJECT
public:
    RichTextLabel(QString markdown, const QFont& font, double extraLineSpacing,
                  DynamicColor color = VelmoColor::textPrimary, QWidget* parent = nullptr);

    // The text as given, before the conversion.
    const QString& markdown() const { return m_markdown; }

    // The inline Markdown of a text as rich text under the current appearance: code spans in a
    // fixed-pitch font on a tint, strong and emphasis, links in the accent colour; white space and
    // line feeds kept. Markup that is not closed (a stray backtick, a "](" without ")") shows as
    // typed, the rest styled.
    static QString attributed(const QString& text);
    // The CSS line height, in percent of the font's line spacing, that adds `extra` pixels per line.
    static int lineHeightPercent(const QFont& font, double extra);

    // QLabel's answer, remembered for the last few widths until the text, font, style, margins or
    // wrapping change: QLabel lays the whole text out twice at every call (at the width asked,
    // then back at its own), and the layouts of a page ask the same widths many times over.
    int heightForWidth(int width) const override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();

    QString m_markdown;
    double m_extraLineSpacing;
    bool m_hasLink = false;
    // One remembered answer, with what QLabel's answer depends on besides the text and the font.
    struct Height {
        int width = -1;
        bool wordWrap = false;
        int margin = 0;
        int indent = 0;
        int height = 0;
    };
    mutable std::array<Height, 4> m_heights{};
    mutable std::size_t m_nextHeight = 0;
};

}  // namespace velmo::ui
