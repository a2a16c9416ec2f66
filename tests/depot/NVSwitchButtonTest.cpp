/*
 * Drives the hide switch from outside and checks its look and its messages. The tests go through
 * its flags (hidden, waiting, processing), through mouse and key events, and finally through an
 * item whose operation the switch follows by change notices. The switch reports by an action and
 * leaves the hidden flag to others, so the tests set that flag themselves. Animations and delayed
 * steps are run to their end by hand: knobCentreX() answers the place the knob is bound for,
 * knobFrame() where it is drawn at the moment.
 */
#include "ControlTesting.h"

#include "../vault/VaultTestSupport.h"
#include "depot/switch/NVProgressLayer.h"
#include "depot/switch/NVSwitchButton.h"
#include "hiding/operations/NVHideManagerDelegate.h"
#include "vault/items/NVHideOperationState.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The row behind the switch: counts the presses that the switch passes on.
class Row : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        event->accept();
    }
};

class NVSwitchButtonTest : public ::testing::Test
{
protected:
    void SetUp() override { make(false); }

    // Builds the whole row afresh and sets the counts to zero, so a test can call it again for
    // each case. The old row goes with its children, so pointers taken before the call are dead
    // after it. setupLayer() comes last: it shows the first look through the label and the
    // callbacks, which must be in place by then.
    void make(bool inMenu)
    {
        actions = 0;
        superClicks = 0;
        row = std::make_unique<Row>();
        row->resize(200, 40);
        superButton = new QPushButton(row.get());
        QObject::connect(superButton, &QPushButton::clicked, [this] { ++superClicks; });
        label = new QLabel(row.get());
        button = new NVSwitchButton(row.get());
        button->setGeometry(100, 6, 72, 28);
        button->setIsInMenu(inMenu);
        button->setSuperButton(superButton);
        button->setStatusLabel(label);
        button->setWidthConstraint([this](qreal constant, bool animated) {
            constraint = constant;
            constraintAnimated = animated;
        });
        button->setSwitcherAction([this](NVSwitchButton *sender) {
            EXPECT_EQ(sender, button);
            ++actions;
        });
        button->setupLayer();
    }

    // Runs every look animation to its end.
    void finishAnimations()
    {
        // Setting the time to the full duration gives the end value and stops the animation, with
        // no waiting. An animation started as a result would not be in this list.
        for (QVariantAnimation *animation : button->findChildren<QVariantAnimation *>())
            if (animation->state() == QAbstractAnimation::Running)
                animation->setCurrentTime(animation->duration());
    }

    // Fires a pending delayed step at once.
    void fire(const char *timerName)
    {
        auto *timer = button->findChild<QTimer *>(QLatin1String(timerName));
        ASSERT_TRUE(timer);
        ASSERT_TRUE(timer->isActive());
        // Stopped first, so the same step cannot fire a second time later. timeout is a private
        // signal of QTimer and cannot be emitted from here, so it is called by name.
        timer->stop();
        QMetaObject::invokeMethod(timer, "timeout");
    }

    // A mouse event at x (y-up switch coordinates) on the knob's centre line; answers whether it was taken.
    bool mouse(QEvent::Type type, qreal x, qreal yUp = NVSwitchButton::kKnobCentreY)
    {
        // Qt counts y downwards, the switch upwards: in a height of 28 a yUp of 30 becomes -2,
        // above the widget.
        const QPointF at(x, button->height() - yUp);
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, button->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(button, &event);
        // The row accepts a press it is passed, so for a press true alone does not tell which of
        // the two took it; row->presses does.
        return event.isAccepted();
    }

    // Goes from waiting to processing with the two overlapping, so the switch is not idle between
    // them. hidden is the item's state before the run and decides whether the run hides or
    // unhides.
    void startRun(bool hidden)
    {
        button->setItemIsHidden(hidden);
        button->setWaiting(true);
        button->setProcessing(true);
        button->setWaiting(false);
        finishAnimations();
    }

    // Owns the button, the label and the switch below as child widgets; their plain pointers are
    // good as long as it lives.
    std::unique_ptr<Row> row;
    QPushButton *superButton = nullptr;
    QLabel *label = nullptr;
    NVSwitchButton *button = nullptr;
    int superClicks = 0;
    int actions = 0;
    qreal constraint = 0;
    bool constraintAnimated = true;
};

TEST_F(NVSwitchButtonTest, SetUpShowsTheHiddenIdleLookAtOnce)
{
    for (const bool inMenu : { false, true }) {
        make(inMenu);
        EXPECT_TRUE(button->itemIsHidden());
        EXPECT_DOUBLE_EQ(button->knobCentreX(), 36);
        EXPECT_DOUBLE_EQ(button->knobFrame().center().x(), 36); // shown, not animated
        EXPECT_DOUBLE_EQ(button->trackX(), 28);
        EXPECT_DOUBLE_EQ(button->progressOpacity(), 0);
        EXPECT_EQ(button->knobImageName(), inMenu ? "SwitcherKnobBlue" : "SwitcherKnobGreyLight");
        EXPECT_EQ(button->trackImageName(), inMenu ? "SwitcherBarMenu" : "SwitcherBarGrey");
        EXPECT_EQ(button->progressLayer()->isInMenuApp(), inMenu);
        EXPECT_DOUBLE_EQ(constraint, -19);
        EXPECT_FALSE(constraintAnimated);
        EXPECT_EQ(label->text(), "Visible");
        EXPECT_EQ(label->palette().color(QPalette::WindowText), button->statusLabelColorHidden());
    }
}

TEST_F(NVSwitchButtonTest, ImagesFollowHiddenMenuAndHoverWithHoverWinning)
{
    struct Case
    {
        bool hidden, menu, hovered;
        const char *knob;
        const char *bar;
    };
    const Case cases[] = {
        { true, false, false, "SwitcherKnobGreyLight", "SwitcherBarGrey" },
        { false, false, false, "SwitcherKnobYellow", "SwitcherBarGrey" },
        { true, true, false, "SwitcherKnobBlue", "SwitcherBarMenu" },
        { false, true, false, "SwitcherKnobOrange", "SwitcherBarMenu" },
        { true, true, true, "SwitcherKnobSelected", "SwitcherBarSelected" },
        { false, false, true, "SwitcherKnobSelected", "SwitcherBarSelected" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NVSwitchButton::knobImage(c.hidden, c.menu, c.hovered), c.knob);
        EXPECT_EQ(NVSwitchButton::barImage(c.menu, c.hovered), c.bar);
    }
}

TEST_F(NVSwitchButtonTest, TheHiddenFlagMovesTheKnobWithAnAnimationAndRecoloursTheLabel)
{
    button->setItemIsHidden(false);
    EXPECT_DOUBLE_EQ(button->knobCentreX(), 59);
    EXPECT_DOUBLE_EQ(button->knobFrame().center().x(), 36); // the glide starts where the knob was
    finishAnimations();
    EXPECT_DOUBLE_EQ(button->knobFrame().center().x(), 59);
    EXPECT_EQ(button->knobImageName(), "SwitcherKnobYellow");
    EXPECT_EQ(label->text(), "Visible");
    EXPECT_EQ(label->palette().color(QPalette::WindowText), button->statusLabelColorVisible());
}

TEST_F(NVSwitchButtonTest, WaitingHidesTheKnobAndShowsItsTextOnlyIfStillWaiting)
{
    button->setWaiting(true);
    // The knob goes at once, while the text follows after a delay, so a short wait leaves the
    // label as it was.
    EXPECT_DOUBLE_EQ(button->knobOpacity(), 0);
    EXPECT_EQ(button->trackImageName(), "SwitherProgressWaiting");
    EXPECT_EQ(label->text(), "Visible");
    fire("waitingText");
    EXPECT_EQ(label->text(), "Waiting...");

    // The window's activity also sets the knob's opacity, and must not bring the knob back during
    // the wait.
    button->setControlIsActive(true);
    EXPECT_DOUBLE_EQ(button->knobOpacity(), 0); // an invisible knob stays invisible
    button->setOperationResult(2);
    button->setWaiting(false);
    EXPECT_EQ(label->text(), "Visible");
    EXPECT_EQ(button->trackImageName(), "SwitcherBarGrey");
    EXPECT_DOUBLE_EQ(button->knobOpacity(), 1.0);
    auto *timer = button->findChild<QTimer *>(QStringLiteral("waitingText"));
    EXPECT_FALSE(timer->isActive());
}

TEST_F(NVSwitchButtonTest, ARunShowsTheProgressLookAndItsEndTheLookOfTheResultingState)
{
    struct Case
    {
        bool hidden;
        unsigned result;
        bool flipBeforeEnd; // the hidden flag's notice comes before the end of the run, else after
        const char *runningText;
        bool endsHidden;
    };
    // Here result 1 is the one that comes with a flipped flag; after 2 and 3 the item keeps its
    // state. So { true, 2 } runs as an unhide and still ends hidden, with the knob back at 36.
    const Case cases[] = {
        { false, 1, true, "Hiding...", true },
        { false, 1, false, "Hiding...", true },
        { true, 1, true, "Unhiding...", false },
        { true, 2, false, "Unhiding...", true },
        { false, 3, false, "Hiding...", false },
    };
    for (const Case &c : cases) {
        make(false);
        startRun(c.hidden);
        EXPECT_EQ(label->text(), c.runningText);
        // The cancel knob takes the visible side, 59, whichever way the run goes.
        EXPECT_DOUBLE_EQ(button->knobCentreX(), 59);
        EXPECT_EQ(button->knobImageName(), "SwitcherCancel");
        // The track starts 24 points further left, at 4 instead of 28, and the width constraint
        // moves by the same 24, from -19 to 5.
        EXPECT_DOUBLE_EQ(button->trackX(), 4);
        EXPECT_DOUBLE_EQ(button->progressOpacity(), 1);
        EXPECT_DOUBLE_EQ(constraint, 5);
        EXPECT_EQ(button->toolTip(), "Cancel operation");
        button->setProgressValue(40);
        EXPECT_DOUBLE_EQ(button->progressLayer()->currentProgress(), 40);

        const bool flips = c.result == 1;
        // The result is set before processing ends, so it is known when the run closes. The flag
        // may come on either side of that end, and the look must come out the same.
        button->setOperationResult(c.result);
        if (flips && c.flipBeforeEnd)
            button->setItemIsHidden(!c.hidden);
        button->setProcessing(false);
        if (flips && !c.flipBeforeEnd)
            button->setItemIsHidden(!c.hidden);
        finishAnimations();

        EXPECT_EQ(button->knobImageName(), NVSwitchButton::knobImage(c.endsHidden, false, false));
        EXPECT_DOUBLE_EQ(button->knobCentreX(), c.endsHidden ? 36 : 59);
        EXPECT_EQ(label->text(), "Visible");
        EXPECT_DOUBLE_EQ(button->trackX(), 28);
        EXPECT_DOUBLE_EQ(button->progressOpacity(), 0);
        EXPECT_DOUBLE_EQ(constraint, -19);
        EXPECT_EQ(button->toolTip(), "Switch to hide or unhide file");
        EXPECT_DOUBLE_EQ(button->progressLayer()->currentProgress(), 40); // empties a moment later
        fire("emptyFill");
        EXPECT_DOUBLE_EQ(button->progressLayer()->currentProgress(), 0);
    }
}

TEST_F(NVSwitchButtonTest, ANewRunStartedBeforeTheFillEmptiedKeepsItsProgress)
{
    startRun(false);
    button->setProgressValue(100);
    button->setProcessing(false);
    // Starts while the emptying of the first run is still pending. If that step were not dropped,
    // it would set the new run's 10 back to 0.
    button->setProcessing(true);
    button->setProgressValue(10);
    auto *timer = button->findChild<QTimer *>(QStringLiteral("emptyFill"));
    EXPECT_FALSE(timer->isActive());
    EXPECT_DOUBLE_EQ(button->progressLayer()->currentProgress(), 10);
}

TEST_F(NVSwitchButtonTest, AQuickHideRunKeepsTheIdleLook)
{
    button->setItemIsAbleToQuickHide(true);
    button->setItemIsHidden(false);
    finishAnimations();
    // In a quick hide run this changes neither knob, track nor constraint; the look moves when the
    // hidden flag does.
    button->setProcessing(true);
    EXPECT_EQ(button->knobImageName(), "SwitcherKnobYellow");
    EXPECT_DOUBLE_EQ(button->trackX(), 28);
    EXPECT_DOUBLE_EQ(button->progressOpacity(), 0);
    EXPECT_DOUBLE_EQ(constraint, -19);
    button->setItemIsHidden(true);
    button->setProcessing(false);
    EXPECT_EQ(button->knobImageName(), "SwitcherKnobGreyLight");
    EXPECT_DOUBLE_EQ(button->knobCentreX(), 36);
}

TEST_F(NVSwitchButtonTest, AClickOnTheIdleTrackSendsTheActionOnceAndLeavesTheKnob)
{
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, 50));
    EXPECT_EQ(button->trackImageName(), "SwitcherBarPressed");
    EXPECT_TRUE(mouse(QEvent::MouseButtonRelease, 50));
    EXPECT_EQ(actions, 1);
    // The click asks and does not move the knob; that waits for the flag to change.
    EXPECT_DOUBLE_EQ(button->knobCentreX(), 36);
    EXPECT_EQ(button->trackImageName(), "SwitcherBarGrey");
    EXPECT_EQ(row->presses, 0);
}

TEST_F(NVSwitchButtonTest, PressesLeftOfTheTrackOrWhileWaitingGoToTheRow)
{
    mouse(QEvent::MouseButtonPress, 20);
    EXPECT_EQ(row->presses, 1);
    button->setWaiting(true);
    mouse(QEvent::MouseButtonPress, 50);
    EXPECT_EQ(row->presses, 2);
    EXPECT_EQ(actions, 0);

    make(true); // in the panel the row's button takes the press
    mouse(QEvent::MouseButtonPress, 20);
    EXPECT_EQ(superClicks, 1);
    EXPECT_EQ(row->presses, 0);
    EXPECT_EQ(actions, 0);
}

TEST_F(NVSwitchButtonTest, TheReleasePointOfADragDecides)
{
    struct Case
    {
        bool hidden;
        qreal releaseX;
        int actions;
        qreal knobX;
    };
    // The border is the middle of the two stops, (36 + 59) / 2 = 47.5, which itself counts as
    // visible. The action goes out when the release falls on the other side than the present
    // state: a hidden item released at 47.5 sends it, one at 47.4 goes back to 36. The last two
    // let go far outside the switch.
    const Case cases[] = {
        { true, 47.5, 1, 59 },
        { true, 47.4, 0, 36 },
        { false, 47.4, 1, 36 },
        { false, 47.5, 0, 59 },
        { true, 200, 1, 59 },
        { false, -30, 1, 36 },
    };
    for (const Case &c : cases) {
        make(false);
        button->setItemIsHidden(c.hidden);
        finishAnimations();
        mouse(QEvent::MouseButtonPress, c.hidden ? 36 : 59);
        mouse(QEvent::MouseMove, 42);
        EXPECT_DOUBLE_EQ(button->knobFrame().center().x(), 42); // follows the pointer at once
        mouse(QEvent::MouseMove, c.releaseX);
        EXPECT_GE(button->knobFrame().center().x(), 36);
        EXPECT_LE(button->knobFrame().center().x(), 59);
        mouse(QEvent::MouseButtonRelease, c.releaseX);
        EXPECT_EQ(actions, c.actions) << c.hidden << " " << c.releaseX;
        EXPECT_DOUBLE_EQ(button->knobCentreX(), c.knobX);
        EXPECT_EQ(button->itemIsHidden(), c.hidden); // the switch never changes the flag itself
    }
}

TEST_F(NVSwitchButtonTest, ARefusalPutsTheDraggedKnobBack)
{
    button->setItemIsHidden(false);
    finishAnimations();
    mouse(QEvent::MouseButtonPress, 59);
    mouse(QEvent::MouseMove, 40);
    mouse(QEvent::MouseButtonRelease, 40);
    ASSERT_EQ(actions, 1);
    // The knob has gone ahead of the flag, which still says visible. The refusal makes the flag
    // count again and brings the knob back to 59.
    EXPECT_DOUBLE_EQ(button->knobCentreX(), 36);
    button->processingRefused();
    EXPECT_DOUBLE_EQ(button->knobCentreX(), 59);
}

TEST_F(NVSwitchButtonTest, TheRequestSenderForwardsRefusalsOnlyWhileTheSwitchLives)
{
    const std::shared_ptr<NVHideRequestSender> sender = button->requestSender();
    mouse(QEvent::MouseButtonPress, 36);
    mouse(QEvent::MouseMove, 55);
    mouse(QEvent::MouseButtonRelease, 55);
    ASSERT_DOUBLE_EQ(button->knobCentreX(), 59);
    // The refusal may come from another thread and takes effect on the switch's own. The worker is
    // joined first and the events are processed after, so a queued call is surely there to be run.
    std::thread worker([&] { sender->processingRefused(); });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(button->knobCentreX(), 36);

    // Deletes the switch with its row while the sender is still held. button dangles from here on
    // and must not be used.
    row.reset();
    sender->processingRefused(); // no switch any more: nothing happens
    QCoreApplication::processEvents();
}

TEST_F(NVSwitchButtonTest, TheCancelKnobSendsOnlyWhenReleasedInsideIt)
{
    startRun(false);
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, 59));
    EXPECT_EQ(button->knobImageName(), "SwitcherCancelPressed");
    mouse(QEvent::MouseButtonRelease, 60);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(button->knobImageName(), "SwitcherCancel");

    mouse(QEvent::MouseButtonPress, 59);
    // The height is 28, so 30 is outside in y alone while x stays on the knob. The pressed look
    // follows the pointer out and in; the place at release decides, so the count stays at 1.
    mouse(QEvent::MouseMove, 59, 30); // above the knob
    EXPECT_EQ(button->knobImageName(), "SwitcherCancel");
    mouse(QEvent::MouseMove, 59);
    EXPECT_EQ(button->knobImageName(), "SwitcherCancelPressed");
    mouse(QEvent::MouseMove, 59, 30);
    mouse(QEvent::MouseButtonRelease, 59, 30);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(button->knobImageName(), "SwitcherCancel");

    mouse(QEvent::MouseButtonPress, 40); // the progress bar, left of the cancel knob
    EXPECT_EQ(row->presses, 1);
}

TEST_F(NVSwitchButtonTest, TheKnobDimsOutsideTheKeyWindowAndVanishesWhenDisabled)
{
    // release() gives the row up without deleting it; kept in the unique_ptr as well, it would be
    // deleted twice.
    Row *shownRow = row.release(); // the host's window owns the row from now on
    controltesting::Host host(shownRow, QSize(200, 40));
    shownRow->show(); // a reparented widget stays hidden until shown
    host.setActive(true);
    EXPECT_TRUE(button->controlIsActive());
    EXPECT_DOUBLE_EQ(button->knobOpacity(), 1.0);
    host.setActive(false);
    EXPECT_FALSE(button->controlIsActive());
    EXPECT_DOUBLE_EQ(button->knobOpacity(), 0.65);

    button->setEnabled(false);
    EXPECT_DOUBLE_EQ(button->knobOpacity(), 0);
    button->setEnabled(true);
    EXPECT_DOUBLE_EQ(button->knobOpacity(), 0.65);

    button->setWaiting(true);
    button->setEnabled(false);
    button->setEnabled(true);
    EXPECT_DOUBLE_EQ(button->knobOpacity(), 0); // still waiting: the knob stays hidden
}

// The lightness of the rendered switch at x on the knob's centre line (y-up geometry).
int lightnessAt(NVSwitchButton &button, qreal x)
{
    const QImage image = controltesting::render(button);
    return image.pixelColor(int(x), int(button.height() - NVSwitchButton::kKnobCentreY)).lightness();
}

TEST_F(NVSwitchButtonTest, PaintsTheKnobWhereItStandsOverTheDarkTrack)
{
    // Lightness runs from 0 to 255: over 150 stands for the bright knob, under 100 for the bare
    // track. Both stops are read, so the knob is seen at one and missing at the other. A waiting
    // switch is dark where the knob was.
    EXPECT_GT(lightnessAt(*button, 36), 150);
    EXPECT_LT(lightnessAt(*button, 59), 100);
    button->setItemIsHidden(false);
    finishAnimations();
    EXPECT_LT(lightnessAt(*button, 36), 100);
    EXPECT_GT(lightnessAt(*button, 59), 150);
    button->setWaiting(true);
    finishAnimations();
    EXPECT_LT(lightnessAt(*button, 59), 100);
}

TEST_F(NVSwitchButtonTest, TheFocusRingSurroundsTheTrackOrTheCancelKnob)
{
    // 72 × 28 points: the bounds inset by 4 and 2.
    EXPECT_EQ(button->focusRingMaskRect(), QRectF(25, 2, 45, 24));
    startRun(false);
    // From 49 to 69, so centred on the cancel knob at 59.
    EXPECT_EQ(button->focusRingMaskRect(), QRectF(49, 2, 20, 24));
    EXPECT_TRUE(button->focusRingMaskRect().contains(button->knobFrame().center()));
}

TEST_F(NVSwitchButtonTest, TheSpaceBarPressesTheSwitchUnlessItWaits)
{
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(button, &space);
    EXPECT_EQ(actions, 1);
    button->setWaiting(true);
    QApplication::sendEvent(button, &space);
    EXPECT_EQ(actions, 1);
}

TEST_F(NVSwitchButtonTest, HoverChangesTheLookOnlyInThePanel)
{
    button->setHovered(true);
    EXPECT_EQ(button->knobImageName(), "SwitcherKnobGreyLight");
    make(true);
    button->setHovered(true);
    EXPECT_EQ(button->knobImageName(), "SwitcherKnobSelected");
    EXPECT_EQ(button->trackImageName(), "SwitcherBarSelected");
    button->setWaiting(true);
    button->setHovered(false);
    EXPECT_EQ(button->trackImageName(), "SwitherProgressWaitingMenu");
}

// An operation state whose values a test sets, each with its change notice.
class FakeOperation : public NVHideOperationState
{
public:
    bool isWaiting() const override { return m_waiting; }
    bool isExecuting() const override { return m_executing; }
    double progress() const override { return m_progress; }
    NVHideOperationResultState resultState() const override { return m_result; }

    void setWaiting(bool value)
    {
        change("isWaiting", [&] { m_waiting = value; });
    }
    void setExecuting(bool value)
    {
        change("isExecuting", [&] { m_executing = value; });
    }
    void setProgress(double value)
    {
        change("progress", [&] { m_progress = value; });
    }
    void setResult(NVHideOperationResultState value)
    {
        change("resultState", [&] { m_result = value; });
    }

private:
    // Wraps each change in the notices before and after it, as observers of a key expect. The key
    // has to match the name the switch listens for, or the change goes unheard.
    void change(const char *key, const std::function<void()> &set)
    {
        willChangeValueForKey(QLatin1String(key));
        set();
        didChangeValueForKey(QLatin1String(key));
    }

    bool m_waiting = false;
    bool m_executing = false;
    double m_progress = 0;
    NVHideOperationResultState m_result = NVHideOperationResultStateNotFinished;
};

class NVSwitchButtonBindingTest : public vaulttest::VaultFixture
{
protected:
    void SetUp() override
    {
        VaultFixture::SetUp();
        vault = createLoadedVault();
        // A failed ASSERT in SetUp() skips the test body, so the tests can use the vault and the
        // item without checks. TearDown() still runs, and reset() on an empty pointer does
        // nothing.
        ASSERT_TRUE(vault);
        item = addStoredItem(*vault, testsupport::testHome() + QStringLiteral("/file.txt"));
        ASSERT_TRUE(item);
        button = std::make_unique<NVSwitchButton>();
        button->resize(72, 28);
        button->setupLayer();
    }
    // Takes things down in the reverse order of their making: the switch, which listens to the
    // item, goes before the item, and the item before the vault.
    void TearDown() override
    {
        button.reset();
        item.reset();
        vault.reset();
        VaultFixture::TearDown();
    }

    std::shared_ptr<NVVault> vault;
    std::shared_ptr<NVItem> item;
    std::unique_ptr<NVSwitchButton> button;
};

TEST_F(NVSwitchButtonBindingTest, BindingTakesTheItemsStateAtOnceAndFollowsEachNewOperation)
{
    item->setIsHidden(false);
    button->bind(item);
    EXPECT_FALSE(button->itemIsHidden());
    EXPECT_DOUBLE_EQ(button->knobFrame().center().x(), 59); // without animation

    const auto first = std::make_shared<FakeOperation>();
    // Set before the item gets the operation, so no notice of it reaches the switch: the state has
    // to be read when the operation is taken up.
    first->setWaiting(true);
    item->setHideOperation(first);
    EXPECT_TRUE(button->isWaiting());

    const auto second = std::make_shared<FakeOperation>();
    second->setExecuting(true);
    item->setHideOperation(second);
    EXPECT_FALSE(button->isWaiting());
    EXPECT_TRUE(button->isProcessing());

    // The operation gives a share from 0 to 1, the switch counts in per cent: 0.4 becomes 40.
    second->setProgress(0.4);
    EXPECT_DOUBLE_EQ(button->progressValue(), 40);
    first->setProgress(0.9); // the replaced operation is no longer heard
    first->setWaiting(false);
    // Ends on true, which a switch still listening to the first operation would take over.
    first->setWaiting(true);
    EXPECT_DOUBLE_EQ(button->progressValue(), 40);
    EXPECT_FALSE(button->isWaiting());

    second->setResult(NVHideOperationResultStateDone);
    item->setIsHidden(true);
    second->setExecuting(false);
    EXPECT_EQ(button->operationResult(), 1u);
    EXPECT_TRUE(button->itemIsHidden());
    EXPECT_FALSE(button->isProcessing());
    EXPECT_DOUBLE_EQ(button->knobCentreX(), 36);
}

TEST_F(NVSwitchButtonBindingTest, AnUnboundSwitchHearsNothingAndDropsItsDelayedSteps)
{
    button->bind(item);
    const auto operation = std::make_shared<FakeOperation>();
    item->setHideOperation(operation);
    operation->setWaiting(true);
    ASSERT_TRUE(button->isWaiting());
    button->unbind();
    // Left running, this timer would carry out the waiting step on a switch that no longer follows
    // an item.
    EXPECT_FALSE(button->findChild<QTimer *>(QStringLiteral("waitingText"))->isActive());
    const bool hidden = button->itemIsHidden();
    operation->setWaiting(false);
    item->setIsHidden(!hidden);
    // The switch keeps the last state it heard, though the operation no longer waits and the
    // item's flag has turned.
    EXPECT_TRUE(button->isWaiting());
    EXPECT_EQ(button->itemIsHidden(), hidden);
}

} // namespace
