#include "ui/docs/CodeCard.h"

#include "ui/support/FindChild.h"
#include "ui/theme/VelmoFont.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace velmo;

namespace {

TEST(CodeCard, LanguageLabels) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"from openai import OpenAI\nclient = OpenAI()", "javascript"},  // the first test wins
        {"const r = await client.chat.completions.create({})", "javascript"},
        {"import openai\nclient = openai.OpenAI()", "python"},
        {"from openai import types", "python"},
        {"curl http://localhost:8787/health", "bash"},
        {"\ncurl http://localhost:8787/health", "code"},
        {"CURL http://x", "code"},
        {" {\"a\": 1}", "code"},
        {"{\"a\": 1}", "json"},
        {"[1, 2]", "json"},
        {"export OPENAI_BASE_URL=x", "code"},
    };
    for (const auto& [code, label] : cases)
        EXPECT_EQ(ui::CodeCard::language(QString::fromUtf8(code)), label) << code;
}

// A block wider than its card shows that it goes on: a thin bar in the card's bottom margin, under
// the code, scrolls it (and so do the arrow keys on the focused view), and at every position the
// code keeps the card's inner margin on every side. A block that fits has no bar.
TEST(CodeCard, ALongLineShowsThatItScrollsAndKeepsTheMargin) {
    const QString wide = QStringLiteral(
        "data: {\"id\":\"chatcmpl-abc123\",\"object\":\"chat.completion.chunk\",\"created\":1767225600}\n"
        "data: [DONE]");
    for (const double points : {13.0, 16.0}) {
        SCOPED_TRACE(points);
        ui::VelmoFont::setScale(points / 13.0);
        for (const bool fits : {true, false}) {
            SCOPED_TRACE(fits);
            ui::CodeCard card(fits ? QStringLiteral("curl http://localhost:8787/health") : wide);
            card.setAttribute(Qt::WA_DontShowOnScreen);
            card.resize(480, card.sizeHint().height());
            card.show();
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            auto* view = test::child<QScrollArea>(card, QStringLiteral("codeView"));
            auto* bar = test::child<QScrollBar>(card, QStringLiteral("codeScrollBar"));
            ASSERT_TRUE(view && bar);
            if (fits) {
                EXPECT_FALSE(bar->isVisible());
                continue;
            }
            ASSERT_TRUE(bar->isVisible());
            ASSERT_GT(bar->maximum(), 0);
            QWidget* body = view->parentWidget();
            const QRect code(view->viewport()->mapTo(&card, QPoint(0, 0)), view->viewport()->size());
            for (const int value : {0, bar->maximum() / 2, bar->maximum()}) {
                bar->setValue(value);
                EXPECT_EQ(view->horizontalScrollBar()->value(), value);
                EXPECT_EQ(code.left(), 12);
                EXPECT_EQ(card.width() - 1 - code.right(), 12);
                EXPECT_EQ(code.top() - body->y(), 12);
                EXPECT_LE(code.bottom(), card.height() - 1 - 12);
                // The content moved, its view did not.
                EXPECT_EQ(view->widget()->x(), -value);
                // The bar lies under the code, clear of the card's edge, as wide as the code.
                const QRect under(bar->mapTo(&card, QPoint(0, 0)), bar->size());
                EXPECT_GT(under.top(), code.bottom());
                EXPECT_LT(under.bottom(), card.height() - 1);
                EXPECT_EQ(under.left(), code.left());
                EXPECT_EQ(under.width(), code.width());
            }
            // The keyboard reaches the view with Tab, hears its name and scrolls it with the arrows.
            EXPECT_TRUE(view->focusPolicy() & Qt::TabFocus);
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(view);
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Code"));
            view->setFocus();
            bar->setValue(0);
            QTest::keyClick(view, Qt::Key_Right);
            EXPECT_GT(bar->value(), 0);
        }
    }
    ui::VelmoFont::setScale(1.0);
}

// Tab into the view shows where the keyboard is: a frame rounds the code in the card's margin,
// clear of the code and of the bar under it, and goes when the focus leaves. A click into the code
// (to select some of it) brings no frame.
TEST(CodeCard, TheViewShowsThatItHasTheKeyboardsFocus) {
    ui::CodeCard card(QStringLiteral(
        "data: {\"id\":\"chatcmpl-abc123\",\"object\":\"chat.completion.chunk\",\"created\":1767225600}"));
    card.setAttribute(Qt::WA_DontShowOnScreen);
    card.resize(480, card.sizeHint().height());
    card.show();
    QApplication::setActiveWindow(&card);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    auto* view = test::child<QScrollArea>(card, QStringLiteral("codeView"));
    auto* bar = test::child<QScrollBar>(card, QStringLiteral("codeScrollBar"));
    auto* copy = test::child<QWidget>(card, QStringLiteral("copyButton"));
    auto* frame = test::child<QWidget>(card, QStringLiteral("focusFrame"));
    ASSERT_TRUE(view && bar && copy && frame);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_FALSE(frame->isVisible());

    copy->setFocus(Qt::TabFocusReason);
    QTest::keyClick(copy, Qt::Key_Tab);
    ASSERT_TRUE(view->hasFocus());
    EXPECT_TRUE(frame->isVisible());
    const auto inCard = [&card](const QWidget* w) { return QRect(w->mapTo(&card, QPoint(0, 0)), w->size()); };
    const QRect ring = inCard(frame), code = inCard(view->viewport()), under = inCard(bar);
    EXPECT_TRUE(ring.contains(code) && ring != code);
    EXPECT_FALSE(ring.intersects(under));
    EXPECT_TRUE(QRect(QPoint(0, 0), card.size()).contains(ring));

    QTest::keyClick(view, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_FALSE(view->hasFocus());
    EXPECT_FALSE(frame->isVisible());
    view->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(view->hasFocus());
    EXPECT_FALSE(frame->isVisible());
}

}  // namespace
