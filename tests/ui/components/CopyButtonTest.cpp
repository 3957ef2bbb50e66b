/*
 * Exercises the copy button and the copy field that embeds it, through the system clipboard and
 * the button's `copied` state. A click writes the value to the clipboard, turns `copied` on and
 * emits copiedChanged. A reset job, queued through a replaceable scheduler, turns it off again.
 * Tests that install their own scheduler capture these jobs, run them by hand, and restore the
 * default with nullptr. The field shows display text or a middle-elided value but copies the full
 * value, and the last test checks the symbol's cross-fade under a frozen animation clock.
 */
#include "ui/components/CopyButton.h"
#include "ui/components/CopyField.h"

#include "ui/support/AnimationClock.h"
#include "ui/support/FindChild.h"
#include "ui/support/GuiEnvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace velmo::ui;
using velmo::test::child;
using velmo::test::spinUntil;

namespace {

// MIME format that only secret copies carry, with the value "secret"; ordinary copies must leave
// it out.
const QString kHint = QStringLiteral("x-kde-passwordManagerHint");

}  // namespace

TEST(CopyButton, CopiesThenShowsTheCheckmarkUntilItsFeedbackEnds) {
    QApplication::clipboard()->setText(QStringLiteral("old"));
    CopyButton button(QStringLiteral("http://localhost:8787/v1"));
    EXPECT_EQ(button.toolTip(), "Copy");
    // The spy records each copiedChanged emission with its bool argument, so the on and off
    // changes can be counted and checked in order.
    QSignalSpy spy(&button, &CopyButton::copiedChanged);

    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "http://localhost:8787/v1");
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasFormat(kHint));
    EXPECT_TRUE(button.copied());

    // spinUntil runs the event loop until the default scheduler's reset fires; a false result
    // means the checkmark never cleared.
    ASSERT_TRUE(spinUntil([&] { return !button.copied(); }));
    // Exactly two emissions, true at the click and false at the reset; emitting an unchanged value
    // again would break this count.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_FALSE(spy.at(1).at(0).toBool());
}

TEST(CopyButton, SecretsCarryThePasswordManagerHint) {
    // ClipboardContent::secret is what adds the hint; the one-argument constructor in the first
    // test does not.
    CopyButton button(QStringLiteral("vlm-sk-abc"), ClipboardContent::secret);
    button.click();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->text(), "vlm-sk-abc");
    EXPECT_EQ(data->data(kHint), "secret");
}

// Every press schedules its own reset, 1.2 s after that press: with presses at 0 s and 1 s the
// checkmark goes at 1.2 s, and the second reset then finds it gone and changes nothing.
TEST(CopyButton, EachPressResetsOnItsOwnSchedule) {
    // One captured scheduler call; the QPointer context turns null if its object is destroyed
    // before the job runs.
    struct Pending {
        std::chrono::milliseconds delay;
        QPointer<QObject> context;
        std::function<void()> job;
    };
    std::vector<Pending> pending;
    // With this scheduler no timer runs, so each reset fires only when the test calls its job,
    // which fixes the order of the two resets.
    CopyButton::setScheduler(
        [&](std::chrono::milliseconds delay, QObject* context, std::function<void()> job) {
            pending.push_back({delay, context, std::move(job)});
        });
    CopyButton button(QStringLiteral("v"));
    QSignalSpy spy(&button, &CopyButton::copiedChanged);
    button.click();
    button.click();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].delay, std::chrono::milliseconds(1200));
    EXPECT_EQ(pending[1].delay, std::chrono::milliseconds(1200));
    // The context is the button itself, which ties the reset job to the button's lifetime.
    EXPECT_EQ(pending[0].context, &button);
    EXPECT_TRUE(button.copied());
    pending[0].job();  // 1.2 s after the first press
    EXPECT_FALSE(button.copied());
    pending[1].job();  // 1.2 s after the second
    EXPECT_FALSE(button.copied());
    // Two emissions in all: the second press finds `copied` already true and the second reset
    // finds it false, so neither emits.
    EXPECT_EQ(spy.count(), 2);
    // The installed lambda holds a reference to `pending`, a local of this test, so it must be
    // removed before the test returns.
    CopyButton::setScheduler(nullptr);
}

TEST(CopyField, ShowsTheDisplayTextButCopiesTheValue) {
    CopyField field(QStringLiteral("sk-live-1234567890"), QStringLiteral("••••7890"), 12);
    EXPECT_EQ(field.shownText(), "••••7890");
    // The embedded button is found by its object name "copyButton".
    child<CopyButton>(field, "copyButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "sk-live-1234567890");
}

TEST(CopyField, LongValuesAreShortenedInTheMiddle) {
    const QString value =
        QStringLiteral("http://localhost:8787/v1/a-very-long-path-that-cannot-fit-in-the-field/end");
    CopyField field(value, std::nullopt, 12);
    // At 220 px the value cannot fit, and the label only elides once the field is shown and laid
    // out, hence the spinUntil below.
    field.resize(220, 24);
    field.show();
    auto* label = field.findChild<QLabel*>();
    ASSERT_TRUE(label);
    ASSERT_TRUE(spinUntil([&] { return label->text() != value; }));
    const QString shown = label->text();
    // U+2026 is the ellipsis; together with the kept start and end it shows the cut is in the
    // middle.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("http://"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("end"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains('\n'));
    child<CopyButton>(field, "copyButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), value);
}

// The checkmark cross-fades in and, at the reset, out, in the state-change timing, while `copied`
// turns at once; each fade ends on the picture of the symbol at rest. A hidden button does not fade.
TEST(CopyButton, TheCheckmarkFadesInAndOut) {
    // Transitions stand still under this clock, so seekTransitions alone decides how far each fade
    // has gone.
    velmo::test::FrozenAnimationClock clockStandsStill;
    std::vector<std::function<void()>> resets;
    CopyButton::setScheduler([&](std::chrono::milliseconds, QObject*, std::function<void()> job) {
        resets.push_back(std::move(job));
    });
    QWidget window;
    auto* button = new CopyButton(QStringLiteral("v"), &window);
    // Clicked while hidden, this button jumps straight to the checkmark, and its grab becomes the
    // reference image of the checkmark at rest.
    auto* rested = new CopyButton(QStringLiteral("v"), &window);  // copied while hidden: no fade
    window.show();
    const QImage copySymbol = button->grab().toImage();
    rested->hide();
    rested->click();
    rested->show();
    const QImage checkmark = rested->grab().toImage();
    ASSERT_NE(copySymbol, checkmark);
    auto* swap = child<velmo::ui::Transition>(*button, "symbolSwap");
    EXPECT_FALSE(swap->isRunning());

    button->click();
    EXPECT_TRUE(button->copied());
    ASSERT_TRUE(swap->isRunning());
    EXPECT_EQ(swap->duration(), 150);
    EXPECT_EQ(swap->easingCurve().type(), QEasingCurve::OutQuad);
    EXPECT_EQ(button->grab().toImage(), copySymbol);
    velmo::test::seekTransitions(*button, 0.5);
    const QImage halfway = button->grab().toImage();
    EXPECT_NE(halfway, copySymbol);
    EXPECT_NE(halfway, checkmark);
    velmo::test::seekTransitions(*button, 1);
    EXPECT_FALSE(swap->isRunning());
    EXPECT_EQ(button->grab().toImage(), checkmark);

    // Index 0 is the reset queued by the `rested` click and index 1 the one from `button`,
    // matching the order of the clicks.
    ASSERT_EQ(resets.size(), 2u);
    resets[1]();  // the button's own reset
    EXPECT_FALSE(button->copied());
    // `copied` is already false, yet the fade back to the copy symbol has only started, so the
    // picture is still the checkmark.
    EXPECT_TRUE(swap->isRunning());
    EXPECT_EQ(button->grab().toImage(), checkmark);
    button->hide();  // hiding ends the fade
    EXPECT_FALSE(swap->isRunning());
    button->show();
    EXPECT_EQ(button->grab().toImage(), copySymbol);
    CopyButton::setScheduler(nullptr);
}
