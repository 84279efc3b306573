// test-labels: gui
#include "gui/components/PopupViewContainer.h"
#include "support/MessagePump.h"
#include "support/XTestPointer.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <ostream>
#include <string>

namespace
{
using Mode = PopupViewContainer::ShowMode;
using tandrel::test::pumpFor;
using tandrel::test::pumpUntil;

/** As the main content view does: the container listens to itself and every nested child. */
class ListeningContainer : public PopupViewContainer
{
public:
    // Listening to itself and all nested children means a press on any child also reaches the
    // container's mouseDown as a listener. A press on the container's own surface arrives twice.
    ListeningContainer()
    {
        addAndMakeVisible(rowButton);
        addMouseListener(this, true);
    }
    // Undoes the self-registration made in the constructor.
    ~ListeningContainer() override { removeMouseListener(this); }

    // A control behind the popups, used to check that clicks and keyboard focus reach what lies
    // under the overlay.
    juce::TextButton rowButton { "btnSolo" };
};

// A 300 x 200 popup, closable by default, so an outside click or a new enqueue can close it.
std::unique_ptr<PopupView> makePopup(const juce::String& name, bool closable = true)
{
    auto popup = std::make_unique<PopupView>();
    popup->setName(name);
    popup->setClosable(closable);
    popup->setSize(300, 200);
    return popup;
}

// Joins the names of the queued popups with commas. Entry 0 is the shown popup and later entries
// wait, so "A,B" means A shown and B waiting, and "" means none.
juce::String queueOf(const PopupViewContainer& container)
{
    juce::StringArray names;
    for (int i = 0; i < container.getNumQueuedPopupViews(); ++i)
        names.add(container.getQueuedPopupView(i)->getName());
    return names.joinIntoString(",");
}

// Builds a synthetic press on target at a given time. Passing one event twice mimics a single
// press delivered twice. Two events with different times mimic two presses.
juce::MouseEvent mouseDownAt(juce::Component& target, juce::Point<float> position, juce::int64 time)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &target, &target, juce::Time(time), position, juce::Time(time), 1, false);
}

// The starting states the fixture builds before each action is applied.
enum class State
{
    idle,
    closableShown,
    nonClosableShown,
    oneWaiting,         // A (not closable) shown, B waiting
    closableOneWaiting, // A (closable by now) shown, B waiting
};

// The actions applied to a starting state. The mode only matters for show and the close actions.
enum class Action
{
    show,
    closeShown,   // closePopupView(A, mode)
    closeWaiting, // closePopupView(B, mode)
    closeNone,
    escape,
    outsideClick,
    marginClick
};

// expectedShown is the shown popup's name, or "" for none. expectedQueue is in queueOf's form.
// expectedOverlay tells whether the overlay is shown.
struct PopupCase
{
    const char* name;
    State state;
    Action action;
    Mode mode;
    const char* expectedShown;
    const char* expectedQueue;
    bool expectedOverlay;
};

void PrintTo(const PopupCase& c, std::ostream* os)
{
    *os << c.name;
}

class PopupStateMachine : public ::testing::TestWithParam<PopupCase>
{
protected:
    // 800 x 600 puts a 300 x 200 popup at ((800 - 300) / 2, (600 - 200) / 2) = (250, 200). The
    // bounds check and the margin click rely on this.
    PopupStateMachine()
    {
        container.setBounds(0, 0, 800, 600);
        pumpFor(std::chrono::milliseconds(10)); // the overlay is added from a posted call
    }

    // showPopupView takes ownership by moving from the pointer, so an accepted popup leaves the
    // caller's pointer null. Every setup state needs its shows accepted.
    void show(const juce::String& name, bool closable, Mode mode)
    {
        auto popup = makePopup(name, closable);
        container.showPopupView(popup, mode);
        ASSERT_EQ(popup, nullptr);
    }

    // closableOneWaiting cannot come from shows alone, because enqueuing onto a closable shown
    // popup replaces it (ClosableShowEnqueue). So B is queued behind a non-closable A, and A is
    // made closable afterwards.
    void enter(State state)
    {
        switch (state)
        {
        case State::idle:
            break;
        case State::closableShown:
            show("A", true, Mode::enqueue);
            break;
        case State::nonClosableShown:
            show("A", false, Mode::enqueue);
            break;
        case State::oneWaiting:
            show("A", false, Mode::enqueue);
            show("B", true, Mode::enqueue);
            break;
        case State::closableOneWaiting:
            show("A", false, Mode::enqueue);
            show("B", true, Mode::enqueue);
            container.getShownPopupView()->setClosable(true);
            break;
        }
    }

    ListeningContainer container;
};

TEST_P(PopupStateMachine, GivesTheShownPopupTheQueueAndTheOverlay)
{
    const auto& c = GetParam();
    enter(c.state);
    auto* shownBefore = container.getShownPopupView();
    // Queue entry 1 is the first waiting popup, if there is one.
    auto* waitingBefore = container.getNumQueuedPopupViews() > 1 ? container.getQueuedPopupView(1) : nullptr;

    switch (c.action)
    {
    case Action::show:
    {
        auto popup = makePopup("N");
        // ifIdle refuses whenever something is shown. enqueue waits behind a non-closable popup
        // but replaces a closable one. replace closes the shown popup, so the next waiting one
        // shows and the new one queues behind it. followUp from a closable popup lets those
        // waiting show first.
        container.showPopupView(popup, c.mode);
        // A refused popup stays with the caller.
        EXPECT_EQ(popup != nullptr, queueOf(container).indexOf("N") < 0);
        break;
    }
    case Action::closeShown:
        // Closing the shown popup with ifIdle leaves it in place (ClosableCloseShownIfIdle). With
        // enqueue it goes, and the next waiting popup shows.
        container.closePopupView(shownBefore, c.mode);
        break;
    case Action::closeWaiting:
        // Closing a waiting popup takes it out of the queue and leaves the shown one, except with
        // ifIdle, which leaves everything as it was.
        container.closePopupView(waitingBefore, c.mode);
        break;
    case Action::closeNone:
        // With no popup named, the mode decides. enqueue and ifIdle do nothing. followUp closes
        // only a closable shown popup. replace closes the shown popup whether it is closable or
        // not, letting a waiting one show.
        container.closePopupView(nullptr, c.mode);
        break;
    case Action::escape:
        if (shownBefore != nullptr)
        {
            // Escape is always reported as handled and closes even a non-closable popup, after
            // which the next waiting one shows.
            EXPECT_TRUE(shownBefore->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
        }
        break;
    case Action::outsideClick:
    {
        // A click on the container itself reaches it twice: as the component and as its
        // own listener. It must count once.
        const auto e = mouseDownAt(container, { 10.0f, 10.0f }, 1000);
        // The same event twice stands for the double arrival. An outside click closes only a
        // closable popup, and only one popup per press.
        container.mouseDown(e);
        container.mouseDown(e);
        break;
    }
    case Action::marginClick:
    {
        // The popup (300 x 200) sits at (250, 200); its 20-pixel shadow margin counts as inside.
        const auto e = mouseDownAt(container, { 255.0f, 205.0f }, 1000);
        // The press lands 5 pixels inside the popup's top-left corner. No case closes anything on
        // it.
        container.mouseDown(e);
        container.mouseDown(e);
        break;
    }
    }
    pumpFor(std::chrono::milliseconds(20)); // posted closes and deletions

    auto* shown = container.getShownPopupView();
    // Compared by name, with "" when nothing is shown.
    EXPECT_EQ(shown != nullptr ? shown->getName() : juce::String(), juce::String(c.expectedShown));
    EXPECT_EQ(queueOf(container), juce::String(c.expectedQueue));
    EXPECT_EQ(container.isOverlayShown(), c.expectedOverlay);

    // Only the shown popup is a child, centred and above the overlay; waiting ones are not.
    for (int i = 1; i < container.getNumQueuedPopupViews(); ++i)
        EXPECT_EQ(container.getQueuedPopupView(i)->getParentComponent(), nullptr);
    if (shown != nullptr)
    {
        EXPECT_EQ(shown->getParentComponent(), &container);
        // Centred at ((800 - 300) / 2, (600 - 200) / 2).
        EXPECT_EQ(shown->getBounds(), juce::Rectangle<int>(250, 200, 300, 200));
        // Last child means topmost, above the overlay and the row button.
        EXPECT_EQ(container.getIndexOfChildComponent(shown), container.getNumChildComponents() - 1);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, PopupStateMachine, ::testing::Values(
    PopupCase { "IdleShowIfIdle",          State::idle, Action::show, Mode::ifIdle,   "N", "N", true },
    PopupCase { "IdleShowEnqueue",         State::idle, Action::show, Mode::enqueue,  "N", "N", true },
    PopupCase { "IdleShowReplace",         State::idle, Action::show, Mode::replace,  "N", "N", true },
    PopupCase { "IdleCloseNoneReplace",    State::idle, Action::closeNone, Mode::replace, "", "", false },
    PopupCase { "IdleEscape",              State::idle, Action::escape, Mode::enqueue, "", "", false },
    PopupCase { "IdleOutsideClick",        State::idle, Action::outsideClick, Mode::enqueue, "", "", false },

    PopupCase { "ClosableShowIfIdleRefused", State::closableShown, Action::show, Mode::ifIdle,   "A", "A", true },
    PopupCase { "ClosableShowEnqueue",       State::closableShown, Action::show, Mode::enqueue,  "N", "N", true },
    PopupCase { "ClosableShowFollowUp",      State::closableShown, Action::show, Mode::followUp, "N", "N", true },
    PopupCase { "ClosableShowReplace",       State::closableShown, Action::show, Mode::replace,  "N", "N", true },
    PopupCase { "ClosableCloseShownIfIdle",  State::closableShown, Action::closeShown, Mode::ifIdle,  "A", "A", true },
    PopupCase { "ClosableCloseShownEnqueue", State::closableShown, Action::closeShown, Mode::enqueue, "", "", false },
    PopupCase { "ClosableCloseNoneIfIdle",   State::closableShown, Action::closeNone, Mode::ifIdle,   "A", "A", true },
    PopupCase { "ClosableCloseNoneFollowUp", State::closableShown, Action::closeNone, Mode::followUp, "", "", false },
    PopupCase { "ClosableEscape",            State::closableShown, Action::escape, Mode::enqueue, "", "", false },
    PopupCase { "ClosableOutsideClick",      State::closableShown, Action::outsideClick, Mode::enqueue, "", "", false },
    PopupCase { "ClosableMarginClick",       State::closableShown, Action::marginClick, Mode::enqueue, "A", "A", true },

    PopupCase { "NonClosableShowIfIdleRefused", State::nonClosableShown, Action::show, Mode::ifIdle,   "A", "A", true },
    PopupCase { "NonClosableShowEnqueueWaits",  State::nonClosableShown, Action::show, Mode::enqueue,  "A", "A,N", true },
    PopupCase { "NonClosableShowFollowUpWaits", State::nonClosableShown, Action::show, Mode::followUp, "A", "A,N", true },
    PopupCase { "NonClosableShowReplace",       State::nonClosableShown, Action::show, Mode::replace,  "N", "N", true },
    PopupCase { "NonClosableCloseShownEnqueue", State::nonClosableShown, Action::closeShown, Mode::enqueue, "", "", false },
    PopupCase { "NonClosableCloseNoneEnqueue",  State::nonClosableShown, Action::closeNone, Mode::enqueue,  "A", "A", true },
    PopupCase { "NonClosableCloseNoneFollowUp", State::nonClosableShown, Action::closeNone, Mode::followUp, "A", "A", true },
    PopupCase { "NonClosableCloseNoneReplace",  State::nonClosableShown, Action::closeNone, Mode::replace,  "", "", false },
    PopupCase { "NonClosableEscapeCloses",      State::nonClosableShown, Action::escape, Mode::enqueue, "", "", false },
    PopupCase { "NonClosableOutsideClickStays", State::nonClosableShown, Action::outsideClick, Mode::enqueue, "A", "A", true },
    PopupCase { "NonClosableMarginClick",       State::nonClosableShown, Action::marginClick, Mode::enqueue, "A", "A", true },

    PopupCase { "WaitingShowIfIdleRefused",  State::oneWaiting, Action::show, Mode::ifIdle,   "A", "A,B", true },
    PopupCase { "WaitingShowEnqueue",        State::oneWaiting, Action::show, Mode::enqueue,  "A", "A,B,N", true },
    PopupCase { "WaitingShowReplace",        State::oneWaiting, Action::show, Mode::replace,  "B", "B,N", true },
    PopupCase { "WaitingCloseShown",         State::oneWaiting, Action::closeShown, Mode::enqueue,   "B", "B", true },
    PopupCase { "WaitingCloseWaiting",       State::oneWaiting, Action::closeWaiting, Mode::enqueue, "A", "A", true },
    PopupCase { "WaitingCloseWaitingIfIdle", State::oneWaiting, Action::closeWaiting, Mode::ifIdle,  "A", "A,B", true },
    PopupCase { "WaitingCloseNoneEnqueue",   State::oneWaiting, Action::closeNone, Mode::enqueue, "A", "A,B", true },
    PopupCase { "WaitingCloseNoneReplace",   State::oneWaiting, Action::closeNone, Mode::replace, "B", "B", true },
    PopupCase { "WaitingEscapeShowsNext",    State::oneWaiting, Action::escape, Mode::enqueue, "B", "B", true },
    PopupCase { "WaitingOutsideClickStays",  State::oneWaiting, Action::outsideClick, Mode::enqueue, "A", "A,B", true },

    // Followed up from a closable popup while another waits: the waiting one shows first.
    PopupCase { "ClosableWaitingShowFollowUp",    State::closableOneWaiting, Action::show, Mode::followUp, "B", "B,N", true },
    // Closes A once and shows B; the listener's second delivery does not close B too.
    PopupCase { "ClosableWaitingOutsideClickOnce", State::closableOneWaiting, Action::outsideClick, Mode::enqueue, "B", "B", true },
    PopupCase { "ClosableWaitingMarginClick",     State::closableOneWaiting, Action::marginClick, Mode::enqueue, "A", "A,B", true }),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(PopupViewContainer, DistinctClicksOutsideEachCloseOne)
{
    // A non-closable A, a closable B waiting behind it, then A made closable: the state in which
    // one outside press must close exactly one popup.
    ListeningContainer container;
    container.setBounds(0, 0, 800, 600);
    auto a = makePopup("A", false);
    container.showPopupView(a, Mode::enqueue);
    auto b = makePopup("B");
    container.showPopupView(b, Mode::enqueue);
    container.getShownPopupView()->setClosable(true);

    // The first press, at time 1000, closes A, and B shows.
    container.mouseDown(mouseDownAt(container, { 10.0f, 10.0f }, 1000));
    EXPECT_EQ(queueOf(container), "B");
    // A press 400 ms later counts as a new one and closes B too, which leaves nothing shown and
    // hides the overlay.
    container.mouseDown(mouseDownAt(container, { 10.0f, 10.0f }, 1400));
    EXPECT_EQ(queueOf(container), "");
    EXPECT_FALSE(container.isOverlayShown());
}

/** The container as a window of its own on the virtual display, clicked with real pointer
    events. */
class PopupsUnderTheRealPointer : public ::testing::Test
{
protected:
    // Without a usable pointer on the display the fixture skips its tests rather than failing
    // them.
    void SetUp() override
    {
        if (pointer.unavailableReason().isNotEmpty())
            GTEST_SKIP() << pointer.unavailableReason();

        // Placed at (100, 100) as a window of its own. The checks use container-local coordinates.
        container.setBounds(100, 100, 800, 600);
        container.addToDesktop(0);
        container.setVisible(true);
        container.toFront(true);
        // Real pointer events reach the window only once it is viewable, so SetUp waits for that
        // before any test moves the pointer.
        ASSERT_TRUE(pumpUntil([this] { return pointer.isViewable(container); }));
        pumpFor(std::chrono::milliseconds(10)); // the overlay is added from a posted call
    }

    // Only a window that SetUp put on the desktop is removed. A skipped SetUp never added it.
    void TearDown() override
    {
        if (container.isOnDesktop())
            container.removeFromDesktop();
    }

    // Declared first: X errors are ignored until the window is gone.
    tandrel::test::XTestPointer pointer;
    ListeningContainer container;
};

// The press closes A, which is closable by then, as an outside click, and B takes its place at the
// centre. The release must still complete a click on the row button under the pointer.
TEST_F(PopupsUnderTheRealPointer, ClickThatClosesAPopupStillClicksTheControlWhileTheNextOneShows)
{
    // The control lies where a popup not yet placed would sit: at the top left.
    int clicks = 0;
    container.rowButton.setBounds(20, 20, 200, 60);
    container.rowButton.onClick = [&clicks] { ++clicks; };
    auto a = makePopup("A", false);
    container.showPopupView(a, Mode::enqueue);
    auto b = makePopup("B");
    container.showPopupView(b, Mode::enqueue);
    container.getShownPopupView()->setClosable(true);

    // (120, 50) lies inside the row button's bounds (x 20 to 220, y 20 to 80).
    pointer.moveTo(container, { 120, 50 });
    ASSERT_TRUE(pumpUntil([this] { return container.rowButton.isMouseOver(); }));
    pointer.pressLeftButton();
    // The release is held back until the press has shown B, so the button's release happens while
    // B is already up.
    ASSERT_TRUE(pumpUntil([this] { return queueOf(container) == "B"; }));
    pointer.releaseLeftButton();
    ASSERT_TRUE(pumpUntil([] { return !juce::Desktop::getInstance().getMainMouseSource().isDragging(); }));

    // Exactly one click: the press that closed A was neither lost nor doubled.
    EXPECT_EQ(clicks, 1);
    auto* shown = container.getShownPopupView();
    EXPECT_EQ(shown->getBounds(), juce::Rectangle<int>(250, 200, 300, 200));
    // The popup that takes over gets the keyboard.
    EXPECT_TRUE(shown->hasKeyboardFocus(true));
}

struct ArrivalCase
{
    const char* name;
    /** Whether the popup waits behind another before it shows. */
    bool waitsFirst;

    // Prints the case name in gtest output.
    friend void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }
};

/** A popup that appears with one of its buttons under the pointer, as the bug report form
    does under "Report Bug" of the about popup that opened it. */
class PopupButtonUnderTheRealPointer : public PopupsUnderTheRealPointer,
                                       public ::testing::WithParamInterface<ArrivalCase>
{
protected:
    // Installs the test clock before the base SetUp, so every popup shown in the test is timed by
    // it.
    void SetUp() override
    {
        container.setPressTiming(pressTiming);
        PopupsUnderTheRealPointer::SetUp();
    }

    // Presses and releases, waits until the mouse source reports no drag, then runs posted
    // messages, so any posted click handler has run before the count is checked.
    void click()
    {
        pointer.pressLeftButton();
        pointer.releaseLeftButton();
        ASSERT_TRUE(pumpUntil([] { return !juce::Desktop::getInstance().getMainMouseSource().isDragging(); }));
        tandrel::test::runPostedMessages();
    }

    // Presses are judged by the test's own clock: a loaded machine may take longer between
    // two presses than a hand does.
    juce::Time now { 2'000'000'000'000 };
    // The timing reads now through the lambda and uses a 400 ms window. A press 150 ms after the
    // popup appears falls inside the window and is ignored. One at 550 ms falls outside it and is
    // taken.
    ArrivalGuard::Timing pressTiming { [this] { return now; }, juce::RelativeTime::milliseconds(400) };
};

// In the waiting case, now moves 2 seconds on before A closes. The window must therefore start
// when B actually shows, not when it was enqueued, or the first press would already count.
TEST_P(PopupButtonUnderTheRealPointer, IgnoresAPressJustAfterThePopupShowedAndTakesALaterOne)
{
    int clicks = 0;
    std::unique_ptr<PopupView> popup = std::make_unique<PopupView>();
    popup->setName("B");
    // addButton returns the created button, which the test then uses to aim the pointer.
    auto button = popup->addButton("Send", [&clicks] { ++clicks; });
    ASSERT_NE(button, nullptr);
    popup->setSize(300, 200);
    if (GetParam().waitsFirst)
    {
        auto first = makePopup("A", false);
        container.showPopupView(first, Mode::enqueue);
    }
    container.showPopupView(popup, Mode::enqueue);
    if (GetParam().waitsFirst)
    {
        // The popup has waited long, but arrives only now.
        now += juce::RelativeTime::seconds(2.0);
        // Closing A with enqueue lets B, which waits behind it, show.
        container.closePopupView(container.getShownPopupView(), Mode::enqueue);
        tandrel::test::runPostedMessages();
    }
    ASSERT_EQ(queueOf(container), "B");
    // The pointer is moved onto the button after B shows, so the button is already under it when
    // the timed presses come.
    pointer.moveTo(*button, button->getLocalBounds().getCentre());
    ASSERT_TRUE(pumpUntil([&button] { return button->isMouseOver(); }));

    // 150 ms after B appeared: inside the 400 ms window.
    now += juce::RelativeTime::milliseconds(150);
    click();
    EXPECT_EQ(clicks, 0) << "a press made as the popup appeared clicked its button";

    // 550 ms after B appeared: outside the window, so this press clicks.
    now += juce::RelativeTime::milliseconds(400);
    click();
    EXPECT_EQ(clicks, 1);
}

INSTANTIATE_TEST_SUITE_P(Popups, PopupButtonUnderTheRealPointer,
                         ::testing::Values(ArrivalCase { "ShownAtOnce", false }, ArrivalCase { "ShownAfterWaiting", true }),
                         [](const auto& info) { return std::string(info.param.name); });

/** A popup with text fields, as the settings and the bug report form are. */
class PopupWithField : public PopupView
{
public:
    // The fields sit at (40, 100) and (40, 140), each 200 x 30. A click at (140, 115) lands in the
    // first field, and one at (150, 50) lands on the bare panel above both.
    PopupWithField()
    {
        field.setBounds(40, 100, 200, 30);
        addAndMakeVisible(field);
        secondField.setBounds(40, 140, 200, 30);
        addAndMakeVisible(secondField);
        setSize(300, 200);
    }

    juce::TextEditor field;
    juce::TextEditor secondField;
};

// What has the keyboard when the window loses it.
enum class HadTheKeyboard
{
    // The popup itself holds the keyboard, as it does right after showing.
    popup,
    // The popup showed while the window did not have the keyboard.
    controlBehind,
    // The second field holds it, so a click into the first field must move the keyboard away from
    // it.
    otherFieldOfThePopup,
};

struct KeyboardReturnCase
{
    const char* name;
    HadTheKeyboard before;
    // Where the click lands, in the popup's coordinates (the popup sits at 250, 200).
    juce::Point<int> click;
    // Whether the typed letter should end up in the first field.
    bool fieldKeepsTheKeyboard;
};

void PrintTo(const KeyboardReturnCase& c, std::ostream* os)
{
    *os << c.name;
}

/** The window loses the keyboard and gets it back around a click into the shown popup, as a
    plug-in's window does in a host under a window manager: the click first takes the
    keyboard to the host's window; the plug-in's window then takes it and hears that it has
    it again only after the click was handled, and the framework then gives it back to what
    had it when the window lost it. */
class PopupKeyboardWhenTheWindowGetsItBack : public PopupsUnderTheRealPointer,
                                             public ::testing::WithParamInterface<KeyboardReturnCase>
{
};

// handleFocusLoss and handleFocusGain on the peer mimic the window manager around a real click.
// When focus is restored, the field the click focused must keep the keyboard.
TEST_P(PopupKeyboardWhenTheWindowGetsItBack, StaysWithWhatTheClickGaveItTo)
{
    auto made = std::make_unique<PopupWithField>();
    auto& field = made->field;
    std::unique_ptr<PopupView> popup = std::move(made);
    container.showPopupView(popup, Mode::enqueue);
    auto* shown = container.getShownPopupView();
    // The shown popup takes the keyboard by itself. The test waits for that before the case moves
    // it.
    ASSERT_TRUE(pumpUntil([&] { return shown->hasKeyboardFocus(false); }));

    // The peer exists because SetUp put the container on the desktop.
    auto* peer = container.getPeer();
    if (GetParam().before == HadTheKeyboard::controlBehind)
        container.rowButton.grabKeyboardFocus();
    if (GetParam().before == HadTheKeyboard::otherFieldOfThePopup)
        dynamic_cast<PopupWithField*>(shown)->secondField.grabKeyboardFocus();
    peer->handleFocusLoss();
    pointer.moveTo(*shown, GetParam().click);
    ASSERT_TRUE(pumpUntil([&] { return shown->isMouseOver(true); }));
    pointer.pressLeftButton();
    // The test waits for the press to be seen before releasing, so the click is complete before
    // focus comes back.
    ASSERT_TRUE(pumpUntil([&] { return shown->isMouseButtonDown(true); }));
    pointer.releaseLeftButton();
    ASSERT_TRUE(pumpUntil([&] { return !shown->isMouseButtonDown(true); }));
    // Focus returns only after the click has been handled, in the order the fixture's description
    // gives for a hosted window.
    peer->handleFocusGain();
    pumpFor(std::chrono::milliseconds(50));

    // The letter is the probe: it lands in the field only if the field has the keyboard.
    pointer.typeKey(XK_a);
    if (GetParam().fieldKeepsTheKeyboard)
    {
        EXPECT_TRUE(pumpUntil([&] { return field.getText() == "a"; }))
            << "the typed letter did not reach the field: " << field.getText();
        EXPECT_TRUE(field.hasKeyboardFocus(false));
    }
    else
    {
        // A short wait lets a misrouted letter arrive before checking that the field stayed empty
        // and that the popup still has the keyboard.
        pumpFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(shown->hasKeyboardFocus(false));
        EXPECT_EQ(field.getText(), "");
    }
}

// Tab must move the keyboard to the popup's next field, from the first to the second, and not out
// of the popup.
TEST_F(PopupsUnderTheRealPointer, TabMovesTheKeyboardToTheNextFieldOfThePopup)
{
    auto made = std::make_unique<PopupWithField>();
    auto& field = made->field;
    auto& secondField = made->secondField;
    std::unique_ptr<PopupView> popup = std::move(made);
    container.showPopupView(popup, Mode::enqueue);
    auto* shown = container.getShownPopupView();
    ASSERT_TRUE(pumpUntil([&] { return shown->hasKeyboardFocus(false); }));

    // (140, 115) lies in the first field.
    pointer.moveTo(*shown, { 140, 115 });
    ASSERT_TRUE(pumpUntil([&] { return shown->isMouseOver(true); }));
    pointer.pressLeftButton();
    pointer.releaseLeftButton();
    ASSERT_TRUE(pumpUntil([&] { return field.hasKeyboardFocus(false); }));

    pointer.typeKey(XK_Tab);
    ASSERT_TRUE(pumpUntil([&] { return secondField.hasKeyboardFocus(false); }));
    // Gives the focus change time to settle before typing.
    pumpFor(std::chrono::milliseconds(50));
    pointer.typeKey(XK_a);
    EXPECT_TRUE(pumpUntil([&] { return secondField.getText() == "a"; }))
        << "the typed letter went elsewhere: \"" << field.getText() << "\" in the first field";
}

// Each starting holder is tried with a click into the field and with one on the panel. Only clicks
// into the field should leave the field with the keyboard.
INSTANTIATE_TEST_SUITE_P(Table, PopupKeyboardWhenTheWindowGetsItBack,
                         ::testing::Values(KeyboardReturnCase { "ClickIntoTheField", HadTheKeyboard::popup,
                                                                { 140, 115 }, true },
                                           KeyboardReturnCase { "ClickOnThePanel", HadTheKeyboard::popup,
                                                                { 150, 50 }, false },
                                           KeyboardReturnCase { "ClickIntoTheFieldAfterAControlBehind",
                                                                HadTheKeyboard::controlBehind, { 140, 115 }, true },
                                           KeyboardReturnCase { "ClickOnThePanelAfterAControlBehind",
                                                                HadTheKeyboard::controlBehind, { 150, 50 }, false },
                                           KeyboardReturnCase { "ClickIntoTheFieldAfterAnotherField",
                                                                HadTheKeyboard::otherFieldOfThePopup, { 140, 115 },
                                                                true },
                                           KeyboardReturnCase { "ClickOnThePanelAfterAnotherField",
                                                                HadTheKeyboard::otherFieldOfThePopup, { 150, 50 },
                                                                false }),
                         [](const auto& info) { return std::string(info.param.name); });

// A popup shown before the posted overlay addition runs must still end up above the overlay. The
// overlay is then inserted right below it, above the subclass's own children.
TEST(PopupViewContainer, OverlayLiesAboveTheSubclassChildrenAndBelowAPopupShownBeforeIt)
{
    ListeningContainer container;
    container.setBounds(0, 0, 800, 600);
    // Shown from the constructor's turn, before the posted overlay addition has run.
    auto early = makePopup("early");
    // Shown synchronously in the container's construction turn, before any pump.
    container.showPopupView(early, Mode::enqueue);
    pumpFor(std::chrono::milliseconds(10));

    auto* shown = container.getShownPopupView();
    ASSERT_NE(shown, nullptr);
    // Second from the top, right below the shown popup.
    const auto overlayIndex = container.getNumChildComponents() - 2;
    auto* overlay = container.getChildComponent(overlayIndex);
    EXPECT_NE(dynamic_cast<RectangleComponent*>(overlay), nullptr);
    EXPECT_GT(overlayIndex, container.getIndexOfChildComponent(&container.rowButton));
    EXPECT_EQ(container.getIndexOfChildComponent(shown), container.getNumChildComponents() - 1);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->getBounds(), container.getLocalBounds());
    // Clicks pass through the overlay to the controls under it.
    bool interceptsSelf = true;
    bool interceptsChildren = false;
    // Both flags are out-parameters, so their initial values are overwritten.
    overlay->getInterceptsMouseClicks(interceptsSelf, interceptsChildren);
    EXPECT_FALSE(interceptsSelf);
}

// A 500-wide popup in a 500-wide container is narrowed to leave 30 pixels on each side: 500 - 60 =
// 440 wide at x 30. It is centred vertically at (600 - 490) / 2 = 55.
TEST(PopupViewContainer, NarrowContainerNarrowsTheShownPopup)
{
    PopupViewContainer container;
    container.setBounds(0, 0, 500, 600);
    auto popup = makePopup("About");
    popup->setSize(500, 490);
    container.showPopupView(popup, Mode::ifIdle);
    EXPECT_EQ(container.getShownPopupView()->getBounds(), juce::Rectangle<int>(30, 55, 440, 490));
    // Lets the posted overlay addition run before the container is destroyed.
    pumpFor(std::chrono::milliseconds(10));
}

TEST(PopupViewContainer, NullPopupIsIgnored)
{
    // A null popup is ignored, and the queue stays empty.
    PopupViewContainer container;
    std::unique_ptr<PopupView> none;
    container.showPopupView(none, Mode::enqueue);
    EXPECT_EQ(container.getNumQueuedPopupViews(), 0);
    pumpFor(std::chrono::milliseconds(10));
}

// ---------------------------------------------------------------------------------------
struct ContentCase
{
    const char* name;
    juce::String title;
    // The number of buttons added to the row.
    int buttons;
    // The expected content area of a 500 x 490 popup.
    juce::Rectangle<int> expected;
};

void PrintTo(const ContentCase& c, std::ostream* os)
{
    *os << c.name;
}

class PopupContentArea : public ::testing::TestWithParam<ContentCase>
{
};

// A 20-pixel margin all round gives 460 x 450. A title pushes the top down to y 104. A button row
// takes 100 pixels off the bottom. Title and buttons together leave 490 - 104 - 20 - 100 = 266.
TEST_P(PopupContentArea, LeavesTitleAndButtonRowOut)
{
    PopupView popup;
    popup.setTitle(GetParam().title);
    for (int i = 0; i < GetParam().buttons; ++i)
        popup.addButton("Button " + juce::String(i), {});
    popup.setSize(500, 490);
    EXPECT_EQ(popup.getContentArea(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, PopupContentArea,
                         ::testing::Values(ContentCase { "Bare", {}, 0, { 20, 20, 460, 450 } },
                                           ContentCase { "TitleOnly", "ABOUT", 0, { 20, 104, 460, 366 } },
                                           ContentCase { "ButtonsOnly", {}, 1, { 20, 20, 460, 350 } },
                                           // The about popup: 460 x 266.
                                           ContentCase { "TitleAndButtons", "ABOUT", 1, { 20, 104, 460, 266 } }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PopupView, ButtonsShareTheRowCentredUpToTheirMaximumWidth)
{
    PopupView popup;
    popup.setTitle("SETTINGS");
    auto first = popup.addButton("Report Bug", {});
    // The row starts at x 40 and is 500 - 80 = 420 wide. One button is capped at 170 and centred:
    // 40 + (420 - 170) / 2 = 165.
    popup.setSize(500, 490);
    // Row: (40, 410, 420, 40); one button at most 170 wide, centred, margins 10.
    EXPECT_EQ(first->getBounds(), juce::Rectangle<int>(165, 410, 170, 40));
    // Buttons are named "roundedbutton" whatever their text.
    EXPECT_EQ(first->getName(), "roundedbutton");

    auto second = popup.addButton("Send", {});
    auto third = popup.addButton("Cancel", {});
    // Narrowed to 400, the row is 400 - 80 = 320 wide. Ten pixels on each side of each of three
    // buttons take 60, and the rest splits into about 86.7 each, so EXPECT_NEAR allows for
    // rounding.
    popup.setSize(400, 490);
    // Row 320 wide: three buttons of (320 - 60) / 3 each.
    EXPECT_NEAR(first->getWidth(), 86, 1);
    EXPECT_NEAR(second->getWidth(), 86, 1);
    EXPECT_NEAR(third->getWidth(), 86, 1);
    // The first button starts at the row start, 40, plus its 10-pixel margin.
    EXPECT_EQ(first->getX(), 50);
}

// Escape is handled with or without onClose, and even when the popup is not closable. onClose runs
// only for the escape after it was set, so closes ends at 1. Return is not handled, and the popup
// wants keyboard focus.
TEST(PopupView, EscapeIsHandledAndCallsOnCloseOtherKeysAreNot)
{
    PopupView popup;
    int closes = 0;
    EXPECT_TRUE(popup.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey))); // without onClose
    popup.onClose = [&] { ++closes; };
    popup.setClosable(false);
    EXPECT_TRUE(popup.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(popup.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(popup.getWantsKeyboardFocus());
}
} // namespace
