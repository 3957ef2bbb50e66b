/*
 * Tests a label that turns a small markdown subset (bold, inline code, links) into HTML and
 * escapes everything else. The HTML embeds colours resolved from the current appearance, so
 * switching CurrentAppearance rebuilds text() while markdown() keeps the source. The base text
 * colour goes through the palette instead. Heights for a width are cached and must be measured
 * again after a font or wrapping change.
 */
#include "ui/components/RichTextLabel.h"

#include "ui/theme/Appearance.h"
#include "ui/theme/VelmoFont.h"

#include <gtest/gtest.h>

using velmo::ui::Appearance;
using velmo::ui::CurrentAppearance;
using velmo::ui::RichTextLabel;
namespace VelmoColor = velmo::ui::VelmoColor;

TEST(RichTextLabel, InlineConversion) {
    // <, > and & are escaped, while a lone backtick with no partner stays literal text.
    EXPECT_EQ(RichTextLabel::attributed(QStringLiteral("a <b> & `unclosed")),
              QStringLiteral("a &lt;b&gt; &amp; `unclosed"));
    const QString styled =
        RichTextLabel::attributed(QStringLiteral("**bold** `code` [link](https://x.test/a)"));
    EXPECT_TRUE(styled.contains(QStringLiteral("<b>bold</b>"))) << styled.toStdString();
    EXPECT_TRUE(styled.contains(QStringLiteral("font-family"))) << styled.toStdString();
    EXPECT_TRUE(styled.contains(QStringLiteral("href=\"https://x.test/a\""))) << styled.toStdString();
    // A newline passes through unchanged rather than becoming a line-break tag.
    EXPECT_EQ(RichTextLabel::attributed(QStringLiteral("two\nlines")), QStringLiteral("two\nlines"));
}

TEST(RichTextLabel, TextLinksAndCodeTintFollowTheAppearance) {
    RichTextLabel label(QStringLiteral("a [link](https://x.test) and `code`"),
                        velmo::ui::VelmoFont::system(13), 3, VelmoColor::textSecondary);
    const QString lightHTML = label.text();
    EXPECT_TRUE(lightHTML.contains(VelmoColor::accent.resolve().name())) << lightHTML.toStdString();
    EXPECT_EQ(label.palette().color(QPalette::WindowText), VelmoColor::textSecondary.resolve());

    // The appearance is global; the label must rebuild its HTML on the change without any call
    // from the test.
    CurrentAppearance::instance().set(Appearance::dark);
    const QString darkHTML = label.text();
    EXPECT_NE(darkHTML, lightHTML);
    EXPECT_TRUE(darkHTML.contains(VelmoColor::accent.resolve().name())) << darkHTML.toStdString();
    // The dark HTML also carries the surfaceSecondary colour, the tint used for the code span.
    EXPECT_TRUE(darkHTML.contains(VelmoColor::surfaceSecondary.resolve().name())) << darkHTML.toStdString();
    EXPECT_EQ(label.palette().color(QPalette::WindowText), VelmoColor::textSecondary.resolve());
    EXPECT_EQ(label.markdown(), QStringLiteral("a [link](https://x.test) and `code`"));
    // Switching back restores the exact light HTML and leaves the global appearance as the other
    // tests expect.
    CurrentAppearance::instance().set(Appearance::light);
    EXPECT_EQ(label.text(), lightHTML);
}

// Heights are remembered per width, and measured again when the font or the wrapping change.
TEST(RichTextLabel, HeightForWidthFollowsTheFontAndTheWrapping) {
    RichTextLabel label(
        QStringLiteral("A sentence long enough to wrap onto several lines at a narrow width."),
        velmo::ui::VelmoFont::system(13), 3);
    const int narrow = label.heightForWidth(120);
    EXPECT_EQ(label.heightForWidth(120), narrow);
    EXPECT_LT(label.heightForWidth(900), narrow);
    label.setFont(velmo::ui::VelmoFont::system(20));
    const int larger = label.heightForWidth(120);
    EXPECT_GT(larger, narrow);
    // Without wrapping the text stays on one line, so even at the larger font the height falls
    // below the wrapped height.
    label.setWordWrap(false);
    EXPECT_LT(label.heightForWidth(120), larger) << "one line";
}
