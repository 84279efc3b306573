// test-labels: gui asan
// The whole window: the editor's layout, its test-message commands and menu, the popups
// that the content view opens, refused connections as warnings and the one check of the
// DNS-SD service after the window first shows.
#include "audio/MeterSource.h"
#include "diagnostics/BugReport.h"
#include "gui/components/MessageContainer.h"
#include "gui/views/AboutView.h"
#include "gui/views/BonjourNotRunningPopup.h"
#include "gui/views/ClientRowView.h"
#include "gui/views/MainContentView.h"
#include "gui/views/MainView.h"
#include "gui/views/ReportBugPopupView.h"
#include "gui/views/SettingsPopupView.h"
#include "gui/views/IApplicationContext.h"
#include "gui/views/IPluginContext.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"
#include "support/ComponentLookup.h"
#include "support/FakeAirplayServer.h"
#include "support/HttpsTestServer.h"
#include "support/LogCapture.h"
#include "support/MessagePump.h"
#include "support/Rendering.h"
#include "support/TemporaryFolder.h"
#include "support/XTestPointer.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>

namespace
{
using tandrel::test::FakeAirplayClient;
using tandrel::test::FakeAirplayServer;
using tandrel::test::findChildNamed;
using tandrel::test::HttpsTestServer;
using tandrel::test::LogCapture;
using tandrel::test::ProcessorTestEnvironment;
using tandrel::test::pumpUntil;
using tandrel::test::runPostedMessages;
using tandrel::test::TemporaryFolder;

// The refusal text doubles as the expected warning title and as the text counted in the log.
constexpr const char* appleMusicRefusal = "Currently Tandrel does not support Apple Music";

/** The queued popups by class, the shown one first: "AboutView,ReportBugPopupView". */
std::string popupQueue(const PopupViewContainer& popups)
{
    // Each queued popup is matched against the known classes in turn; any other popup, such as the
    // plain PopupViews the tests enqueue, is named "PopupView".
    std::string queue;
    for (int i = 0; i < popups.getNumQueuedPopupViews(); ++i)
    {
        const auto* popup = popups.getQueuedPopupView(i);
        if (!queue.empty())
            queue += ',';
        if (dynamic_cast<const BonjourNotRunningPopup*>(popup) != nullptr)
            queue += "BonjourNotRunningPopup";
        else if (dynamic_cast<const ReportBugPopupView*>(popup) != nullptr)
            queue += "ReportBugPopupView";
        else if (dynamic_cast<const SettingsPopupView*>(popup) != nullptr)
            queue += "SettingsPopupView";
        else if (dynamic_cast<const AboutView*>(popup) != nullptr)
            queue += "AboutView";
        else
            queue += "PopupView";
    }
    return queue;
}

/** The editor of a real processor, showing a fake server. */
class EditorTest : public testing::Test
{
protected:
    // The editor goes first and then its posted messages run, while the processor and the server
    // it refers to are still alive.
    ~EditorTest() override
    {
        editor.reset();
        runPostedMessages();
    }

    // Relies on the message container holding a MainView as its content.
    MainView& mainView() { return *dynamic_cast<MainView*>(editor->getMessageContainer().getContent()); }
    MainContentView& content() { return mainView().getContentView(); }
    MessageContainer& messages() { return editor->getMessageContainer(); }

    ProcessorTestEnvironment environment;
    // Members are built in declaration order: the environment before the processor, and the fake
    // server before the editor, which gets the fake as its receiver and the processor as its
    // plug-in context.
    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>(environment.serverSettings());
    FakeAirplayServer server;
    std::unique_ptr<PluginEditor> editor =
        std::make_unique<PluginEditor>(*processor, server, defaultApplicationContext, *processor);
};

// ---------------------------------------------------------------------------------------
TEST_F(EditorTest, FixedSizeWithTheHeaderAboveTheListViewport)
{
    // The window is 960 by 594 and the message container, main view and content view all fill it.
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 0, 960, 594));
    EXPECT_FALSE(editor->isResizable());
    ASSERT_EQ(editor->getNumChildComponents(), 1);
    EXPECT_EQ(editor->getChildComponent(0), &messages());
    EXPECT_EQ(messages().getBounds(), editor->getLocalBounds());
    EXPECT_EQ(mainView().getBounds(), editor->getLocalBounds());
    EXPECT_EQ(content().getBounds(), editor->getLocalBounds());

    EXPECT_EQ(content().getHeader().getBounds(), juce::Rectangle<int>(0, 0, 960, 87));
    auto& viewport = content().getViewport();
    // The viewport takes what the 87-pixel header leaves: 594 - 87 = 507.
    EXPECT_EQ(viewport.getBounds(), juce::Rectangle<int>(0, 87, 960, 507));
    EXPECT_EQ(viewport.getViewedComponent(), &content().getClientList());
    // Idle rows only: the list fills the viewport and does not scroll.
    EXPECT_EQ(content().getClientList().getBounds(), juce::Rectangle<int>(0, 0, 960, 507));
    EXPECT_FALSE(viewport.getVerticalScrollBar().isVisible());

    // Four senders reach below the viewport: the list scrolls, vertically only.
    server.setRestrictedAccessActive(false);
    // With restricted access off, each connected sender gets a 169-pixel row: four make 676
    // pixels, taller than the 507 of the viewport.
    for (std::uint64_t id = 1; id <= 4; ++id)
        server.connectClient(DacpId(id));
    EXPECT_EQ(content().getClientList().getBounds(), juce::Rectangle<int>(0, 0, 960, 4 * 169));
    EXPECT_TRUE(viewport.getVerticalScrollBar().isVisible());
    EXPECT_FALSE(viewport.getHorizontalScrollBar().isVisible());
    viewport.setViewPosition(0, 10000);
    // The view position is clamped to the list height minus the viewport height: 676 - 507 = 169.
    EXPECT_EQ(viewport.getViewPositionY(), 4 * 169 - 507);
}

// ---------------------------------------------------------------------------------------
// The four test-message commands, reached through the command manager as the running
// system reaches them.

struct CommandCase
{
    const char* name;
    juce::CommandID id;
    bool performed;
    MessageComponent::Type type;
    const char* title;
    const char* commandName;
    const char* description;

    // Names a parameterised case in test output by its name and command ID.
    friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name << " (ID " << c.id << ")"; }
};

class EditorCommandTest : public EditorTest, public testing::WithParamInterface<CommandCase>
{
};

TEST_P(EditorCommandTest, ShowsItsMessageWithOkAndNoCountdown)
{
    const auto& c = GetParam();
    // IDs 1 to 4 are the registered test-message commands; 0 and 5 are not, so invoking them
    // performs nothing.
    EXPECT_EQ(editor->getCommandManager().invokeDirectly(c.id, false), c.performed);

    if (!c.performed)
    {
        // Calling perform directly with an unknown ID is refused as well, and shows no message.
        juce::ApplicationCommandTarget::InvocationInfo info(c.id);
        EXPECT_FALSE(editor->perform(info));
        EXPECT_EQ(messages().getNumMessages(), 0);
        EXPECT_EQ(editor->getCommandManager().getCommandForID(c.id), nullptr);
        return;
    }

    ASSERT_EQ(messages().getNumMessages(), 1);
    auto* message = messages().getMessage(0);
    EXPECT_EQ(message->getType(), c.type);
    EXPECT_EQ(message->getTitle(), c.title);
    EXPECT_EQ(message->getText(), "Ok");
    EXPECT_EQ(message->getActionButton().getParentComponent(), message);
    EXPECT_EQ(message->getDismissButton().getButtonText(), "Dismiss");
    // A test message has no countdown, unlike the refusal warnings, which count down from 5.
    EXPECT_FALSE(message->isTimerRunning());

    const auto* command = editor->getCommandManager().getCommandForID(c.id);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->shortName, c.commandName);
    EXPECT_EQ(command->description, c.description);
    EXPECT_EQ(command->categoryName, "Test messages");
    EXPECT_TRUE(command->defaultKeypresses.isEmpty());
    EXPECT_EQ(command->flags, 0);

    // Clicking "Ok" leaves the message; "Dismiss" takes it away.
    message->getActionButton().triggerClick();
    // Posted messages run after the click, so a removal posted by "Ok" would already have taken
    // the message away.
    runPostedMessages();
    EXPECT_EQ(messages().getNumMessages(), 1);
    message->getDismissButton().triggerClick();
    // Dismissing removes the message asynchronously, hence the wait.
    ASSERT_TRUE(pumpUntil([this] { return messages().getNumMessages() == 0; }));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Commands, EditorCommandTest, testing::Values(
    CommandCase { "Ok", 1, true, MessageComponent::ok, "Ok test message", "Ok message", "Show ok test message" },
    CommandCase { "Info", 2, true, MessageComponent::info, "Info test message", "Info message", "Show info test message" },
    CommandCase { "Warning", 3, true, MessageComponent::warning, "Warning test message", "Warning message", "Show warning test message" },
    CommandCase { "Error", 4, true, MessageComponent::error, "Error test message", "Error message", "Show error test message" },
    CommandCase { "Zero", 0, false, MessageComponent::info, "", "", "" },
    CommandCase { "Unknown", 5, false, MessageComponent::info, "", "", "" }),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(EditorTest, DeveloperMenuListsTheFourCommandsInOrder)
{
    EXPECT_EQ(editor->getMenuBarNames(), juce::StringArray { "Developer" });

    const auto menu = editor->getMenuForIndex(0, "Developer");
    juce::Array<int> ids;
    // Each top-level item must be bound to the editor's command manager, so the menu takes its
    // names and state from the registered commands.
    for (juce::PopupMenu::MenuItemIterator item(menu); item.next();)
    {
        EXPECT_EQ(item.getItem().commandManager, &editor->getCommandManager());
        ids.add(item.getItem().itemID);
    }
    EXPECT_EQ(ids, (juce::Array<int> { 1, 2, 3, 4 }));

    // A menu name other than "Developer", or an index other than 0, gives an empty menu.
    EXPECT_EQ(editor->getMenuForIndex(0, "File").getNumItems(), 0);
    EXPECT_EQ(editor->getMenuForIndex(1, "developer").getNumItems(), 0);
}

// ---------------------------------------------------------------------------------------
TEST_F(EditorTest, RefusedConnectionTwiceIsOneWarningShownTwoTimes)
{
    // A refusal shows as a warning without an action button, dismissed on its own after a
    // countdown that starts at 5.
    server.refuseConnection(appleMusicRefusal);
    ASSERT_EQ(messages().getNumMessages(), 1);
    auto* message = messages().getMessage(0);
    EXPECT_EQ(message->getType(), MessageComponent::warning);
    EXPECT_EQ(message->getTitle(), appleMusicRefusal);
    EXPECT_EQ(message->getActionButton().getParentComponent(), nullptr);
    EXPECT_EQ(message->getDismissButton().getButtonText(), "Dismiss [5]");

    // Calling the timer directly stands for one second passing; the repeated refusal then restarts
    // the countdown at 5 and counts a second occurrence instead of adding a message.
    message->timerCallback(); // a second passes
    server.refuseConnection(appleMusicRefusal);
    ASSERT_EQ(messages().getNumMessages(), 1);
    EXPECT_EQ(message->getRepeatCount(), 2);
    EXPECT_EQ(message->getDismissButton().getButtonText(), "Dismiss [5]");

    // The repeat count is shown in the title, as " [2 times]".
    EXPECT_EQ(message->getDisplayTitle(), juce::String(appleMusicRefusal) + " [2 times]");

    // A different text is a separate message.
    server.refuseConnection("Another refusal");
    EXPECT_EQ(messages().getNumMessages(), 2);
}

TEST_F(EditorTest, AnIdleWindowRepaintsNothingAndRunsNoMeterTicks)
{
    // A sender that showed its track and is now quiet, and the audio callback going on
    // with silence: nothing on screen changes, so nothing may repaint.
    auto& sender = server.connectClient(DacpId(1));
    DaapResponse daap;
    daap.itemName = "Paused";
    sender.reportDaap(daap);
    // Progress as start, current and end: one second into ten at 44100 per second, and never
    // moving afterwards.
    sender.reportProgress({ 0.0, 44'100.0, 441'000.0 });
    runPostedMessages();

    // Counts the repaints of the editor from here on, so the setup above does not count.
    tandrel::test::RepaintCounter repaints(*editor);
    processor->prepareToPlay(44'100.0, 512);
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    // Twenty silent blocks of 512 samples, with 10 ms of message-thread time after each so that
    // any timer driven by the audio would have run.
    for (int i = 0; i < 20; ++i)
    {
        block.clear();
        processor->processBlock(block, midi);
        tandrel::test::pumpFor(std::chrono::milliseconds(10));
    }

    EXPECT_EQ(repaints.count(), 0);
    // The meter source is expected to stop ticking when nothing displays the level.
    EXPECT_FALSE(dynamic_cast<MeterSource&>(processor->getMeterSource()).isTicking())
        << "nothing shows the output level, so nothing ticks for it";
}

TEST(MainContentViewAlone, RefusedConnectionWithoutMessageContainerIsDropped)
{
    ProcessorTestEnvironment environment;
    PluginProcessor processor(environment.serverSettings());
    LogCapture log;
    FakeAirplayServer server;
    {
        // The content view alone, with no message container above it to take the warning.
        MainContentView view(server, defaultApplicationContext, processor);
        view.setBounds(0, 0, 960, 594);
        server.refuseConnection(appleMusicRefusal);
        EXPECT_EQ(tandrel::test::findChildOfType<MessageComponent>(view), nullptr);
    }
    // Posted messages run after the view is gone, so a log line posted for the refusal would
    // appear before the count.
    runPostedMessages();
    EXPECT_EQ(log.count(appleMusicRefusal), 0u);
}

// ---------------------------------------------------------------------------------------
// Popups opened on the user's requests, each created anew.

struct PopupCase
{
    const char* name;
    /** Clicks: 'a' the maker's logo, 's' the product's logo, 'n' the network name button,
        'r' "Report Bug" in the shown popup; 'e' Escape in the shown popup. */
    const char* steps;
    // The expected popupQueue string after all the steps.
    const char* queue;

    // Names a popup case in test output by its name and its steps.
    friend void PrintTo(const PopupCase& c, std::ostream* os) { *os << c.name << " \"" << c.steps << "\""; }
};

class EditorPopupTest : public EditorTest, public testing::WithParamInterface<PopupCase>
{
protected:
    // A failed ASSERT here returns from this step only; the test then goes on and fails on the
    // queue it finds.
    void run(char step)
    {
        switch (step)
        {
            case 'a':
                clickHeader("btnVantorelLogo");
                break;
            case 's':
                clickHeader("btnTandrelLogo");
                break;
            case 'n':
                clickHeader("btnSettings");
                break;
            case 'r':
            {
                auto* shown = content().getShownPopupView();
                ASSERT_NE(shown, nullptr);
                auto* button = findChildNamed<juce::Button>(*shown, "btnReportBug");
                ASSERT_NE(button, nullptr);
                button->triggerClick();
                break;
            }
            case 'e':
            {
                auto* shown = content().getShownPopupView();
                ASSERT_NE(shown, nullptr);
                shown->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
                break;
            }
            default:
                FAIL() << "unknown step " << step;
        }
        // Each step runs its posted messages, so a popup opened asynchronously is shown before the
        // next step looks for it.
        runPostedMessages();
    }

    void clickHeader(const char* name)
    {
        auto* button = findChildNamed<juce::Button>(content().getHeader(), name);
        ASSERT_NE(button, nullptr) << name;
        button->triggerClick();
    }
};

TEST_P(EditorPopupTest, LeavesTheExpectedQueue)
{
    // Runs the steps one character at a time until the string ends.
    for (const char* step = GetParam().steps; *step != 0; ++step)
        run(*step);
    EXPECT_EQ(popupQueue(content()), GetParam().queue);
    // The overlay shows exactly when some popup is queued.
    EXPECT_EQ(content().isOverlayShown(), popupQueue(content()) != "");

    // The shown popup is a child of the content view, centred, and has the focus only when
    // the window is on the screen.
    if (auto* shown = content().getShownPopupView())
    {
        EXPECT_EQ(shown->getParentComponent(), &content());
        // Centred: the popup's centre equals the centre of the content view's local bounds.
        EXPECT_EQ(shown->getBounds().getCentre(), content().getLocalBounds().getCentre());
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Popups, EditorPopupTest, testing::Values(
    PopupCase { "About", "a", "AboutView" },
    PopupCase { "AboutTwiceKeepsTheFirst", "aa", "AboutView" },
    PopupCase { "Settings", "s", "SettingsPopupView" },
    PopupCase { "SettingsFromTheNetworkName", "n", "SettingsPopupView" },
    PopupCase { "SettingsRefusedWhileAboutShows", "as", "AboutView" },
    PopupCase { "AboutRefusedWhileSettingsShow", "sa", "SettingsPopupView" },
    PopupCase { "ReportBugLeavesExactlyTheForm", "ar", "ReportBugPopupView" },
    PopupCase { "AboutRefusedWhileTheFormShows", "ara", "ReportBugPopupView" },
    PopupCase { "EscapeClosesTheForm", "are", "" },
    PopupCase { "AboutAgainAfterEscape", "aea", "AboutView" }),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(EditorTest, BugReportFormEditsTheProcessorsReport)
{
    findChildNamed<juce::Button>(content().getHeader(), "btnVantorelLogo")->triggerClick();
    runPostedMessages();
    findChildNamed<juce::Button>(*content().getShownPopupView(), "btnReportBug")->triggerClick();
    runPostedMessages();
    auto* form = dynamic_cast<ReportBugPopupView*>(content().getShownPopupView());
    ASSERT_NE(form, nullptr);

    processor->getBugReport().name = "Ann";
    runPostedMessages();
    // The first text editor found in the form must show the name set on the processor's report,
    // which the form picks up after the posted messages run.
    auto* nameEditor = tandrel::test::findChildOfType<juce::TextEditor>(*form);
    ASSERT_NE(nameEditor, nullptr);
    EXPECT_EQ(nameEditor->getText(), "Ann");
}

// ---------------------------------------------------------------------------------------
// The editor on the virtual display.

/** A server that records when the editor asked whether the DNS-SD service runs. */
class CheckedServer : public FakeAirplayServer
{
public:
    // Counts every check and records whether the editor was on screen at that moment; the
    // SafePointer is null once the editor is deleted, so a check after that records false.
    bool isBonjourServiceRunning() override
    {
        ++checks;
        shownWhenChecked = editorShowing != nullptr && editorShowing->isShowing();
        return FakeAirplayServer::isBonjourServiceRunning();
    }

    int checks = 0;
    bool shownWhenChecked = false;
    juce::Component::SafePointer<juce::Component> editorShowing;
};

/** Holds the pointer before anything else exists: X errors are ignored until the window is gone. */
struct RealPointer
{
    tandrel::test::XTestPointer pointer;
};

// Tests on the real display through the XTest pointer; the pointer base is built before the editor
// and destroyed after it.
class EditorOnScreen : public RealPointer, public testing::Test
{
protected:
    void SetUp() override
    {
        // Skips every test of the fixture when the real pointer cannot be used, with the reason as
        // the message.
        if (pointer.unavailableReason().isNotEmpty())
            GTEST_SKIP() << pointer.unavailableReason();
    }

    ~EditorOnScreen() override
    {
        // The editor leaves the desktop before it is deleted, then its posted messages run.
        if (editor != nullptr && editor->isOnDesktop())
            editor->removeFromDesktop();
        editor.reset();
        runPostedMessages();
    }

    void makeEditor()
    {
        editor = std::make_unique<PluginEditor>(*processor, server, defaultApplicationContext, *processor);
        // Lets the server tell at check time whether the editor is showing.
        server.editorShowing = editor.get();
    }

    /** Puts the editor on the screen and paints it once, without running anything posted. */
    void showAndPaint()
    {
        editor->setTopLeftPosition(100, 100);
        editor->addToDesktop(0);
        editor->setVisible(true);
        ASSERT_NE(editor->getPeer(), nullptr);
        // Paints synchronously, without running posted messages, so the check posted by the first
        // paint has not run yet.
        editor->getPeer()->performAnyPendingRepaintsNow();
    }

    MainContentView& content()
    {
        return dynamic_cast<MainView*>(editor->getMessageContainer().getContent())->getContentView();
    }

    ProcessorTestEnvironment environment;
    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>(environment.serverSettings());
    // The log capture is built before the server and the editor, so it sees everything they log.
    LogCapture log;
    CheckedServer server;
    std::unique_ptr<PluginEditor> editor;
};

struct DaemonCase
{
    const char* name;
    bool running;
    bool destroyedBeforeTheCheck;
    bool aboutShownFirst;
    // The number of checks expected, and below it the number of warnings logged and the popup
    // queue left.
    int checks;
    std::size_t warnings;
    const char* queue;

    friend void PrintTo(const DaemonCase& c, std::ostream* os) { *os << c.name; }
};

class DaemonCheckTest : public EditorOnScreen, public testing::WithParamInterface<DaemonCase>
{
};

TEST_P(DaemonCheckTest, AsksOnceAfterTheFirstPaint)
{
    const auto& c = GetParam();
    server.bonjourServiceRunning = c.running;
    makeEditor();

    // Built but never painted on the screen: nothing asks yet.
    runPostedMessages();
    // A built editor that was never painted on screen has not asked yet.
    EXPECT_EQ(server.checks, 0);

    if (c.aboutShownFirst)
    {
        findChildNamed<juce::Button>(content().getHeader(), "btnVantorelLogo")->triggerClick();
        runPostedMessages();
    }

    showAndPaint();
    EXPECT_EQ(server.checks, 0); // posted, after this paint
    // Deleting the editor before its posted check runs must leave the check undone: checks stays 0
    // and nothing is logged.
    if (c.destroyedBeforeTheCheck)
    {
        editor->removeFromDesktop();
        editor.reset();
    }
    runPostedMessages();
    if (!c.destroyedBeforeTheCheck)
    {
        ASSERT_TRUE(pumpUntil([this] { return server.checks > 0; }));
    }

    EXPECT_EQ(server.checks, c.checks);
    // A check that happens must find the editor showing; with no check the flag stays false.
    EXPECT_EQ(server.shownWhenChecked, c.checks > 0);
    EXPECT_EQ(log.count("Bonjour service is not running"), c.warnings);

    if (editor != nullptr)
    {
        // The closable about popup makes way for the DNS-SD popup.
        runPostedMessages();
        // With the service missing, the DNS-SD popup is all that is left, even where the about
        // popup was shown first; with it running, the about popup stays.
        EXPECT_EQ(popupQueue(content()), c.queue);

        // Later paints ask nothing more.
        editor->repaint();
        editor->getPeer()->performAnyPendingRepaintsNow();
        runPostedMessages();
        // Every case left with an editor has asked exactly once, and a later paint does not ask
        // again.
        EXPECT_EQ(server.checks, 1);
        EXPECT_EQ(log.count("Bonjour service is not running"), c.warnings);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Daemon, DaemonCheckTest, testing::Values(
    DaemonCase { "Running", true, false, false, 1, 0, "" },
    DaemonCase { "NotRunning", false, false, false, 1, 1, "BonjourNotRunningPopup" },
    DaemonCase { "RunningWithAboutShown", true, false, true, 1, 0, "AboutView" },
    DaemonCase { "NotRunningWithAboutShown", false, false, true, 1, 1, "BonjourNotRunningPopup" },
    DaemonCase { "RunningEditorGoneFirst", true, true, false, 0, 0, "" },
    DaemonCase { "NotRunningEditorGoneFirst", false, true, true, 0, 0, "" }),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(EditorOnScreen, ClickOnTheContentViewItselfClosesOnePopup)
{
    makeEditor();
    showAndPaint();
    ASSERT_TRUE(pumpUntil([this] { return pointer.isViewable(*editor); }));
    runPostedMessages();

    // A first popup that lets the second wait, and then becomes closable.
    auto first = std::make_unique<PopupView>();
    first->setSize(400, 300);
    // Unclosable while the second popup is enqueued, so the second waits behind it instead of
    // replacing it; made closable only afterwards.
    first->setClosable(false);
    auto* shown = first.get();
    content().showPopupView(first, PopupViewContainer::enqueue);
    auto waiting = std::make_unique<PopupView>();
    waiting->setSize(400, 300);
    content().showPopupView(waiting, PopupViewContainer::enqueue);
    shown->setClosable(true);
    ASSERT_EQ(content().getNumQueuedPopupViews(), 2);

    // The header and the list cover the whole view: with the header's own area let through,
    // a click left of the maker's logo lands on the content view itself.
    content().getHeader().setInterceptsMouseClicks(false, true);
    // Inside the 87-pixel header, left of the maker's logo: with the header itself no longer
    // taking clicks, the content view is the component under this point.
    const juce::Point<int> outside { 5, 40 };
    ASSERT_EQ(content().getComponentAt(outside), &content());
    pointer.moveTo(content(), outside);
    // The real pointer moves asynchronously, so the click waits until the content view sees the
    // pointer over it.
    ASSERT_TRUE(pumpUntil([this] { return content().isMouseOver(); }));
    pointer.pressLeftButton();
    pointer.releaseLeftButton();
    // One click closes the shown popup only; the waiting popup then takes its place.
    ASSERT_TRUE(pumpUntil([this] { return content().getNumQueuedPopupViews() < 2; }));
    runPostedMessages();

    EXPECT_EQ(content().getNumQueuedPopupViews(), 1);
    EXPECT_NE(content().getShownPopupView(), shown);
}

/** A plug-in whose bug reports go to a local HTTPS server, filled in from an earlier
    attempt. */
struct LocalBugReports : IPluginContext
{
    LocalBugReports()
    {
        report.name = "Ann";
        report.email = "ann@example.com";
        report.description = "It hums.";
    }

    BugReport& getBugReport() override { return report; }

    // Sends to the local server's base URL and trusts its certificate, with the logs taken from
    // the temporary folder.
    static BugReport::Settings settingsFor(const HttpsTestServer& server, const juce::File& logs)
    {
        BugReport::Settings settings;
        settings.endpoint = juce::String(server.baseUrl());
        settings.logFolder = logs;
        settings.transport.trustedCertificatesPem = server.certificatePem();
        return settings;
    }

    HttpsTestServer reportServer { [](const HttpsTestServer::Request&) {
        return HttpsTestServer::Answer { 200, "Thank you, we got it.", {}, false };
    } };
    TemporaryFolder logs;
    // Built after the server and the folder it refers to, by declaration order.
    BugReport report { settingsFor(reportServer, logs.get()) };
};

struct AfterTheDoubleClickCase
{
    const char* name;
    /** 'c' a click on "Send" once the double-click interval is over, 'k' Return on "Send"
        at once. */
    char then;

    // Names a case in test output by its name.
    friend void PrintTo(const AfterTheDoubleClickCase& c, std::ostream* os) { *os << c.name; }
};

/** Declared before the editor's fixture: the reports outlive the editor. */
class ReportBugDoubleClick : public LocalBugReports,
                             public EditorOnScreen,
                             public testing::WithParamInterface<AfterTheDoubleClickCase>
{
protected:
    // The base SetUp may skip the test, and then nothing is built; the editor takes this fixture
    // as its plug-in context, and the test clock is set before the window shows.
    void SetUp() override
    {
        EditorOnScreen::SetUp();
        if (IsSkipped())
            return;
        editor = std::make_unique<PluginEditor>(*processor, server, defaultApplicationContext, *this);
        content().setPressTiming(pressTiming);
        showAndPaint();
        ASSERT_TRUE(pumpUntil([this] { return pointer.isViewable(*editor); }));
        runPostedMessages();
    }

    /** Moves the pointer to the middle of the button and waits until the button sees it. */
    void aimAt(juce::Button& button)
    {
        pointer.moveTo(button, button.getLocalBounds().getCentre());
        // The move is asynchronous: waiting until the button sees the pointer keeps the next press
        // from landing elsewhere.
        ASSERT_TRUE(pumpUntil([&button] { return button.isMouseOver(); }));
    }

    void click()
    {
        pointer.pressLeftButton();
        pointer.releaseLeftButton();
        // Waits until the release is processed, so the press is not still taken for a drag, and
        // then runs what the click posted.
        ASSERT_TRUE(pumpUntil([] { return !juce::Desktop::getInstance().getMainMouseSource().isDragging(); }));
        runPostedMessages();
    }

    ReportBugPopupView* shownForm() { return dynamic_cast<ReportBugPopupView*>(content().getShownPopupView()); }

    // Presses are judged by a clock of the test's own: a loaded machine may take longer
    // between the two presses than a hand does.
    juce::Time now { 2'000'000'000'000 };
    // The test clock's value is read on each press, with a 400 ms interval; in the test, a click
    // 150 ms after the form appeared must not send and one 550 ms after it must.
    ArrivalGuard::Timing pressTiming { [this] { return now; }, juce::RelativeTime::milliseconds(400) };
};

TEST_P(ReportBugDoubleClick, TheSecondClickDoesNotSendTheFormThatAppearedUnderIt)
{
    auto* logo = findChildNamed<juce::Button>(content().getHeader(), "btnVantorelLogo");
    ASSERT_NE(logo, nullptr);
    aimAt(*logo);
    click();
    // Two seconds pass, so the about popup's arrival is long over when "Report Bug" is pressed.
    now += juce::RelativeTime::seconds(2.0);
    auto* about = content().getShownPopupView();
    ASSERT_NE(dynamic_cast<AboutView*>(about), nullptr);
    auto* reportBug = findChildNamed<juce::Button>(*about, "btnReportBug");
    ASSERT_NE(reportBug, nullptr);
    aimAt(*reportBug);
    // The point aimed at, in the editor's coordinates, so the form's "Send" can be checked against
    // it.
    const auto aim = editor->getLocalPoint(reportBug, reportBug->getLocalBounds().getCentre());

    // The first click opens the form with "Send" under the pointer; the second, a moment
    // later, was aimed at "Report Bug".
    pointer.pressLeftButton();
    pointer.releaseLeftButton();
    ASSERT_TRUE(pumpUntil([this] { return shownForm() != nullptr; }));
    auto* send = findChildNamed<juce::Button>(*shownForm(), "btnSend");
    ASSERT_NE(send, nullptr);
    // The form must put "Send" right under the point, otherwise the second click would not test
    // anything.
    ASSERT_TRUE(editor->getLocalArea(send, send->getLocalBounds()).contains(aim));
    // 150 ms later by the test clock, the second press of the double click.
    now += juce::RelativeTime::milliseconds(150);
    click();
    EXPECT_EQ(reportServer.requests().size(), 0u) << "the double click sent the report";
    ASSERT_NE(shownForm(), nullptr);

    if (GetParam().then == 'k')
    {
        juce::Component& focused = *send;
        focused.grabKeyboardFocus();
        // Return goes straight to the focused "Send" button, with no time passing on the test
        // clock.
        EXPECT_TRUE(focused.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    }
    else
    {
        // 400 ms more, 550 ms after the form appeared, for the click that must send.
        now += juce::RelativeTime::milliseconds(400);
        click();
    }
    EXPECT_TRUE(pumpUntil([this] { return reportServer.requests().size() == 1u; }));
    runPostedMessages();
    // After a sent report the form is closed.
    EXPECT_EQ(shownForm(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    ReportBug, ReportBugDoubleClick,
    testing::Values(AfterTheDoubleClickCase { "ALaterClickSends", 'c' }, AfterTheDoubleClickCase { "ReturnSendsAtOnce", 'k' }),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace

namespace
{
/** Album art: diagonal bands in two colours, easy to tell from the row behind it. */
juce::Image makeAlbumArt()
{
    juce::Image art(juce::Image::RGB, 300, 300, true);
    juce::Graphics g(art);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff2e86c1), 0, 0, juce::Colour(0xfff1c40f), 300, 300, false));
    g.fillAll();
    g.setColour(juce::Colours::white.withAlpha(0.8f));
    // The white circle covers the middle of the art, which the cover check of the picture test
    // counts.
    g.fillEllipse(90.0f, 90.0f, 120.0f, 120.0f);
    return art;
}

FakeAirplayClient& playingSender(FakeAirplayServer& server, std::uint64_t id, const char* device, const char* title,
                                 const char* artist, const char* album, double elapsedSeconds, double totalSeconds)
{
    auto& client = server.connectClient(DacpId(id));
    client.sessionDescription.sessionTitle = device;
    client.announce();
    client.reportVolume(-9.0);
    DaapResponse daap;
    daap.itemName = title;
    daap.songArtist = artist;
    daap.songAlbum = album;
    client.reportDaap(daap);
    constexpr double rate = 44100.0;
    // Positions in samples at 44100 per second from a start of 1000: 83 seconds gives 1000 +
    // 3,660,300.
    client.reportProgress({ 1000.0, 1000.0 + elapsedSeconds * rate, 1000.0 + totalSeconds * rate });
    return client;
}
} // namespace

TEST_F(EditorOnScreen, PictureOfThreeSenders)
{
    makeEditor();
    // The first two senders connect with restricted access off; it goes on before the third, so
    // only the third has to be allowed.
    server.setRestrictedAccessActive(false);
    auto& withArt = playingSender(server, 1, "Living Room iPhone", "Harbour Lights", "The Night Ferries",
                                  "Northern Crossings", 83.0, 215.0);
    withArt.reportAlbumArt(makeAlbumArt());
    withArt.reportTransportState(IAirplayClient::TransportState::Playing);
    playingSender(server, 2, "Studio MacBook", "Slow Engines", "Mara Quell", "Workshop Tapes", 12.0, 187.0);
    server.setRestrictedAccessActive(true);
    playingSender(server, 3, "Guest Phone", "Unknown Track", "Unknown Artist", "", 0.0, 0.0);

    showAndPaint();
    ASSERT_TRUE(pumpUntil([this] { return pointer.isViewable(*editor); }));
    runPostedMessages();

    auto& list = content().getClientList();
    ASSERT_TRUE(list.getRow(0)->isActive());
    ASSERT_TRUE(list.getRow(1)->isActive());
    ASSERT_TRUE(list.getRow(2)->isActive());
    // Three senders use the first three rows; the fourth row exists but stays idle.
    EXPECT_FALSE(list.getRow(3)->isActive());
    // Only the restricted sender's row asks to allow it.
    const auto asksToAllow = [](ClientRowView& row) {
        auto* overlay = tandrel::test::findChildOfType<ClientRowView::AllowAccessOverlay>(row);
        return overlay != nullptr && overlay->isVisible();
    };
    EXPECT_FALSE(asksToAllow(*list.getRow(0)));
    EXPECT_FALSE(asksToAllow(*list.getRow(1)));
    EXPECT_TRUE(asksToAllow(*list.getRow(2)));

    const auto picture = editor->createComponentSnapshot(editor->getLocalBounds());
    ASSERT_EQ(picture.getBounds(), juce::Rectangle<int>(0, 0, 960, 594));
    // The first row's cover shows the art; the second's does not.
    const auto rowTop = [&](int index) { return content().getViewport().getY() + list.getRow(index)->getY(); };
    // A 40 by 40 square inside each row's cover, 55 pixels from the row's left edge plus the 18 of
    // the margin, and 55 below the row's top.
    const juce::Rectangle<int> firstCover { 18 + 55, rowTop(0) + 55, 40, 40 };
    const juce::Rectangle<int> secondCover { 18 + 55, rowTop(1) + 55, 40, 40 };
    // Of the 1600 pixels, more than 1000 must lie within 40 of white where the art shows its
    // circle, and none where the second row has no art.
    EXPECT_GT(tandrel::test::countPixelsNear(picture, firstCover, juce::Colours::white, 40), 1000);
    EXPECT_EQ(tandrel::test::countPixelsNear(picture, secondCover, juce::Colours::white, 40), 0);

    // The picture is also written out next to the test program, and its path printed, for a person
    // to look at.
    const auto file = tandrel::test::writePngBesideTestProgram(picture, "editor-three-senders.png");
    ASSERT_TRUE(file.existsAsFile());
    std::cout << "editor picture: " << file.getFullPathName() << std::endl;
}
