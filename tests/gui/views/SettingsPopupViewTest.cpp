// test-labels: gui asan
#include "gui/components/DeviceSelector.h"
#include "gui/components/MessageContainer.h"
#include "gui/components/PopupViewContainer.h"
#include "gui/views/SettingsPopupView.h"
#include "gui/views/IApplicationContext.h"
#include "support/ComponentLookup.h"
#include "support/FakeAirplayServer.h"
#include "support/StandaloneTestContext.h"
#include "support/LogCapture.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using tandrel::test::FakeAirplayServer;
using tandrel::test::findChildNamed;
using tandrel::test::findChildOfType;
using tandrel::test::runPostedMessages;

/** The fake server, recording what the popup asks of it, in order. */
class RecordingServer : public FakeAirplayServer
{
public:
    void setAirplayName(const juce::String& name) override
    {
        // The name is wrapped in quotes so that leading or trailing blanks show in the recorded
        // text, for example setAirplayName "Studio", which the save table compares verbatim.
        calls.push_back("setAirplayName \"" + name.toStdString() + "\"");
        // Forwarding to the fake keeps its stored state in step, so later reads such as
        // getAirplayName see the change as well as the record.
        FakeAirplayServer::setAirplayName(name);
    }
    void setExclusiveSoloActive(bool active) override
    {
        // Produces exactly "setExclusiveSoloActive false" or "... true", the spelling the save
        // table's expected calls use.
        calls.push_back(std::string("setExclusiveSoloActive ") + (active ? "true" : "false"));
        FakeAirplayServer::setExclusiveSoloActive(active);
    }
    void setRestrictedAccessActive(bool active) override
    {
        calls.push_back(std::string("setRestrictedAccessActive ") + (active ? "true" : "false"));
        FakeAirplayServer::setRestrictedAccessActive(active);
    }

    // Tests compare the whole vector, so both which setters the popup calls and their order are
    // checked; tests that arrange state through these setters clear it first.
    std::vector<std::string> calls;
};

// Searches only the direct children of parent and returns the first Label whose text matches
// exactly, or null; labels nested deeper are not found.
juce::Label* findLabel(juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child); label != nullptr && label->getText() == text)
            return label;
    return nullptr;
}

/** Holds the popup at its own size inside the message container, which sizes its content
    to itself. */
struct PopupHolder : public juce::Component
{
    // The holder owns the popup, and the message container owns the holder once setContent has
    // taken it.
    std::unique_ptr<SettingsPopupView> view;
};

/** The popup inside a message container, as the editor holds it, with its close callback
    counted. */
class SettingsPopupTest : public testing::Test
{
protected:
    // Builds the popup for the shared server and the given context, counts its close requests,
    // hands it to the message container at 800 by 600, then drains posted messages so deferred
    // setup has run before the test looks at it.
    SettingsPopupView& open(IApplicationContext& context = defaultApplicationContext)
    {
        auto holder = std::make_unique<PopupHolder>();
        holder->view = std::make_unique<SettingsPopupView>(server, context);
        auto& result = *holder->view;
        result.onClose = [this] { ++closeRequests; };
        holder->addAndMakeVisible(result);
        // The container gets its bounds before the content, so the content is laid out once at the
        // final size.
        messages.setBounds(0, 0, 800, 600);
        messages.setContent(std::move(holder));
        // EXPECT rather than ASSERT, because gtest's fatal assertions may only be used in
        // functions returning void and this one returns a reference.
        EXPECT_TRUE(runPostedMessages());
        return result;
    }

    // Valid only after open() and while the content has not been replaced, since the cast assumes
    // the content is a PopupHolder.
    SettingsPopupView& popup() { return *static_cast<PopupHolder*>(messages.getContent())->view; }
    // These accessors dereference the lookup directly, so each requires open() and a child with
    // exactly that name.
    juce::TextEditor& nameEditor() { return *findChildNamed<juce::TextEditor>(popup(), "NetworkName"); }
    juce::Button& saveButton() { return *findChildNamed<juce::Button>(popup(), "btnSave"); }
    juce::Button& exclusiveSolo() { return *findChildNamed<juce::Button>(popup(), "ExclusiveSolo"); }
    juce::Button& restrictAccess() { return *findChildNamed<juce::Button>(popup(), "RestrictAccess"); }

    // Titles of the messages the container currently shows, in index order, for comparison with a
    // case's expected list.
    std::vector<std::string> messageTitles() const
    {
        std::vector<std::string> titles;
        for (int i = 0; i < messages.getNumMessages(); ++i)
            titles.push_back(messages.getMessage(i)->getTitle().toStdString());
        return titles;
    }

    // Members are destroyed in reverse order, so messages, and the popup in it, go first, and the
    // server it subscribes to goes last.
    RecordingServer server;
    tandrel::test::StandaloneTestContext standalone; // outlives the popup's device selector
    MessageContainer messages;
    // Raised by the popup's onClose; a single save is expected to request at most one close.
    int closeRequests = 0;
};

// ---------------------------------------------------------------------------------------
enum class Trigger
{
    // Saves through the Save button.
    click,
    // Saves by sending Return straight to the name editor's keyPressed.
    returnKey
};

// One save scenario: the typed text, how the save is triggered, whether Save should be enabled
// before it, the server calls expected in order, whether a close is requested and which message
// titles appear.
struct SaveCase
{
    const char* name;
    juce::String typed;
    Trigger trigger;
    bool saveEnabled;
    std::vector<std::string> calls;
    bool closes;
    std::vector<std::string> messages;

    // Makes gtest print the case's name in failure output instead of the struct's raw bytes.
    friend void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }
};

// Compared verbatim with the message title, so any change to the popup's wording has to be made
// here too.
const std::string tooLong
    = "The network name is too long: at most 50 bytes (letters with accents and symbols take two or more).";

// Decoding the argument as UTF-8 lets a multi-byte character be repeated, so a case can reach a
// byte length that differs from its character count.
juce::String repeated(const char* utf8, int times)
{
    return juce::String::repeatedString(juce::String::fromUTF8(utf8), times);
}

class SaveTable : public SettingsPopupTest, public testing::WithParamInterface<SaveCase>
{
};

// Both switches are forced off before typing, so a save that goes through always records two false
// switch calls first, then the name.
TEST_P(SaveTable, AppliesEverythingOrNothing)
{
    const auto& c = GetParam();
    open();
    // Without notification the popup is not told, so nothing reaches the server before the save.
    exclusiveSolo().setToggleState(false, juce::dontSendNotification);
    restrictAccess().setToggleState(false, juce::dontSendNotification);
    // Passing true sends the change notification, which lets the popup re-evaluate whether Save is
    // enabled once posted messages have run.
    nameEditor().setText(c.typed, true);
    ASSERT_TRUE(runPostedMessages());
    // Only an empty editor disables Save; a blank name such as three spaces leaves it enabled and
    // is refused only when saved.
    EXPECT_EQ(saveButton().isEnabled(), c.saveEnabled);

    if (c.trigger == Trigger::click)
        saveButton().triggerClick();
    else
        nameEditor().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(runPostedMessages());

    // All or nothing: the recorded calls are either the full switch, switch, name sequence or
    // empty.
    EXPECT_EQ(server.calls, c.calls);
    EXPECT_EQ(closeRequests, c.closes ? 1 : 0);
    EXPECT_EQ(messageTitles(), c.messages);
}

// Worked cases: "  Studio  " is trimmed to "Studio" but inner double spaces stay; 50 x's are 50
// bytes and accepted, 51 are refused; 17 euro signs of three UTF-8 bytes each make 51 bytes and
// are refused although they are only 17 characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveTable,
    testing::Values(
        SaveCase { "name between blanks is saved trimmed after both switches", "  Studio  ", Trigger::click, true,
                   { "setExclusiveSoloActive false", "setRestrictedAccessActive false", "setAirplayName \"Studio\"" },
                   true, {} },
        SaveCase { "Return saves like the button", "Studio", Trigger::returnKey, true,
                   { "setExclusiveSoloActive false", "setRestrictedAccessActive false", "setAirplayName \"Studio\"" },
                   true, {} },
        SaveCase { "name with inner spaces is kept as typed", "Living Room  2", Trigger::click, true,
                   { "setExclusiveSoloActive false", "setRestrictedAccessActive false",
                     "setAirplayName \"Living Room  2\"" },
                   true, {} },
        SaveCase { "blank name applies nothing and says why", "   ", Trigger::click, true, {}, false,
                   { "Please enter a network name." } },
        SaveCase { "empty name disables Save; Return does nothing", "", Trigger::returnKey, false, {}, false, {} },
        SaveCase { "empty name: a click on the disabled button does nothing", "", Trigger::click, false, {}, false,
                   {} },
        SaveCase { "longest name that can be advertised", repeated("x", 50), Trigger::click, true,
                   { "setExclusiveSoloActive false", "setRestrictedAccessActive false",
                     "setAirplayName \"" + std::string(50, 'x') + "\"" },
                   true, {} },
        SaveCase { "one byte too long is refused", repeated("x", 51), Trigger::click, true, {}, false, { tooLong } },
        SaveCase { "seventeen euro signs are 51 bytes and refused", repeated("\xe2\x82\xac", 17), Trigger::returnKey,
                   true, {}, false, { tooLong } }));

// ---------------------------------------------------------------------------------------
TEST_F(SettingsPopupTest, RefusalOutsideAMessageContainerIsLogged)
{
    // The popup is not placed in a message container here, so its refusal has nowhere to be shown
    // and is expected in the log instead.
    auto view = std::make_unique<SettingsPopupView>(server, defaultApplicationContext);
    ASSERT_TRUE(runPostedMessages());
    // Capturing starts only after construction's posted messages have run.
    tandrel::test::LogCapture log;

    // A single space makes the editor non-empty, so Save stays enabled while the trimmed name is
    // blank.
    findChildNamed<juce::TextEditor>(*view, "NetworkName")->setText(" ", true);
    ASSERT_TRUE(runPostedMessages());
    findChildNamed<juce::Button>(*view, "btnSave")->triggerClick();
    ASSERT_TRUE(runPostedMessages());

    // The logged line is a fixed prefix followed by the same text the message container shows as a
    // title.
    EXPECT_TRUE(log.contains("Settings not saved: Please enter a network name."));
    EXPECT_TRUE(server.calls.empty());
}

TEST_F(SettingsPopupTest, ShowsTheServersValuesOnOpenAndWhileOpen)
{
    // Arranging state through the recording server records calls too, so they are cleared
    // afterwards and only the popup's own calls count.
    server.setAirplayName("Kitchen");
    server.setExclusiveSoloActive(false);
    server.setRestrictedAccessActive(true);
    server.calls.clear();

    // An earlier visit changes everything and leaves without saving.
    open();
    nameEditor().setText("Unsaved", true);
    exclusiveSolo().setToggleState(true, juce::dontSendNotification);
    restrictAccess().setToggleState(false, juce::dontSendNotification);
    ASSERT_TRUE(runPostedMessages());
    // Replacing the content destroys the holder and the unsaved popup; the server must see no call
    // for the edits it held.
    messages.setContent(nullptr);
    EXPECT_TRUE(server.calls.empty());

    // A new popup reads the server's current values, not what the discarded one held.
    open();
    EXPECT_EQ(nameEditor().getText(), "Kitchen");
    EXPECT_FALSE(exclusiveSolo().getToggleState());
    EXPECT_TRUE(restrictAccess().getToggleState());
    EXPECT_TRUE(saveButton().isEnabled());

    // Changes made elsewhere show at once, over what the user typed.
    nameEditor().setText("Typed", true);
    // No messages are pumped after these setters, so the popup is expected to follow the server
    // synchronously, overwriting the typed text.
    server.setAirplayName("Restored");
    server.setExclusiveSoloActive(true);
    server.setRestrictedAccessActive(false);
    EXPECT_EQ(nameEditor().getText(), "Restored");
    EXPECT_TRUE(exclusiveSolo().getToggleState());
    EXPECT_FALSE(restrictAccess().getToggleState());
}

TEST_F(SettingsPopupTest, TypingIntoAnEmptiedEditorEnablesSaveAgain)
{
    open();
    // Emptying the editor disables Save once the posted update has run.
    nameEditor().setText("", true);
    ASSERT_TRUE(runPostedMessages());
    ASSERT_FALSE(saveButton().isEnabled());

    // Typing at the caret takes a different path from setText, and it must re-enable Save as well.
    nameEditor().insertTextAtCaret("S");
    ASSERT_TRUE(runPostedMessages());
    EXPECT_TRUE(saveButton().isEnabled());
}

TEST_F(SettingsPopupTest, ServerGoneFirstEmptiesTheSubscription)
{
    // The server is destroyed while the popup still exists; the popup must then hold an empty
    // subscription rather than one tied to a dead server.
    auto gone = std::make_unique<RecordingServer>();
    SettingsPopupView view(*gone, defaultApplicationContext);
    gone.reset();
    EXPECT_TRUE(view.subscription.isEmpty());
}

TEST_F(SettingsPopupTest, SavedPopupClosesInItsContainer)
{
    // A real PopupViewContainer instead of the fixture's message container, with no onClose set,
    // so closing after a save has to come from the container.
    auto container = std::make_unique<PopupViewContainer>();
    container->setBounds(0, 0, 800, 600);
    ASSERT_TRUE(runPostedMessages());
    std::unique_ptr<PopupView> view = std::make_unique<SettingsPopupView>(server, defaultApplicationContext);
    // SafePointer turns null when the component is deleted, which is how the test sees the popup
    // being closed.
    juce::Component::SafePointer<PopupView> shown(view.get());
    container->showPopupView(view, PopupViewContainer::ifIdle);
    ASSERT_NE(shown, nullptr);

    findChildNamed<juce::TextEditor>(*shown, "NetworkName")->setText("Studio", true);
    findChildNamed<juce::Button>(*shown, "btnSave")->triggerClick();
    ASSERT_TRUE(runPostedMessages());

    // Null means the container deleted the popup after the save went through.
    EXPECT_EQ(shown, nullptr);
    EXPECT_EQ(server.getAirplayName(), "Studio");
}

// ---------------------------------------------------------------------------------------
struct LayoutCase
{
    const char* name;
    // Chooses the standalone context, which provides a device manager, instead of the default one.
    bool withDeviceManager;
    int height;
    juce::Rectangle<int> audioDeviceLabel;
    juce::Rectangle<int> outputSelectionLabel;

    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class SettingsLayout : public SettingsPopupTest, public testing::WithParamInterface<LayoutCase>
{
};

TEST_P(SettingsLayout, StacksTheRowsInTheContentArea)
{
    const auto& c = GetParam();
    // Only the standalone context adds the device selector and its rows; the default context
    // leaves them out.
    auto& view = c.withDeviceManager ? open(standalone) : open();

    ASSERT_EQ(view.getWidth(), 500);
    ASSERT_EQ(view.getHeight(), c.height);
    // Content area is inset 20 at the sides and 104 at the top, 460 wide for the 500-wide popup,
    // and height minus 224 tall: 256 for 480, 156 for 380.
    ASSERT_EQ(view.getContentArea(), juce::Rectangle<int>(20, 104, 460, c.height - 224));

    // The EXPECT inside requires each label to exist in every context; without a device manager
    // the device labels are still expected, but with an empty rectangle.
    const auto bounds = [&view](const char* labelText) {
        auto* label = findLabel(view, labelText);
        EXPECT_NE(label, nullptr) << labelText;
        return label != nullptr ? label->getBounds() : juce::Rectangle<int>();
    };
    // Rows are 57 pixels apart: controls at 104, 161 and 218, each 40 high, and each label 10
    // below its control's top.
    EXPECT_EQ(bounds("Network name"), juce::Rectangle<int>(40, 114, 150, 40));
    EXPECT_EQ(nameEditor().getBounds(), juce::Rectangle<int>(200, 104, 260, 40));
    EXPECT_EQ(bounds("Restrict access"), juce::Rectangle<int>(40, 171, 150, 40));
    EXPECT_EQ(restrictAccess().getBounds(), juce::Rectangle<int>(200, 161, 40, 40));
    EXPECT_EQ(bounds("Exclusive solo"), juce::Rectangle<int>(40, 228, 150, 40));
    EXPECT_EQ(exclusiveSolo().getBounds(), juce::Rectangle<int>(200, 218, 40, 40));
    EXPECT_EQ(bounds("Audio device"), c.audioDeviceLabel);
    EXPECT_EQ(bounds("Output selection"), c.outputSelectionLabel);

    auto* selector = findChildOfType<DeviceSelector>(view);
    // The selector exists exactly when the context has a device manager.
    ASSERT_EQ(selector != nullptr, c.withDeviceManager);
    if (selector != nullptr)
    {
        // Starts at 275, which is 218 + 40 + 17, the same row spacing, and ends at 360, where the
        // zero-height output selection label is placed.
        EXPECT_EQ(selector->getBounds(), juce::Rectangle<int>(200, 275, 260, 85));
        // The device choice in the upper half, the two output choices below.
        EXPECT_EQ(findChildNamed<juce::ComboBox>(*selector, "cmbDevice")->getBounds(),
                  juce::Rectangle<int>(0, 0, 260, 40));
        // Output choices sit 4 below the 40-high device choice and fill the remaining 41; widths
        // 131 + 4 + 125 make up the selector's 260.
        EXPECT_EQ(findChildNamed<juce::ComboBox>(*selector, "cmbOutputChannel1")->getBounds(),
                  juce::Rectangle<int>(0, 44, 131, 41));
        EXPECT_EQ(findChildNamed<juce::ComboBox>(*selector, "cmbOutputChannel2")->getBounds(),
                  juce::Rectangle<int>(135, 44, 125, 41));
        EXPECT_EQ(findChildNamed<juce::ComboBox>(*selector, "cmbDevice")->getItemText(0), "Speakers");
    }
}

// The context without a device manager is 100 shorter, 380 against 480, which shrinks the content
// area by the same amount.
INSTANTIATE_TEST_SUITE_P(Contexts, SettingsLayout,
                         testing::Values(LayoutCase { "standalone application", true, 480, { 40, 285, 150, 85 },
                                                      { 40, 360, 150, 0 } },
                                         LayoutCase { "plug-in host without a device manager", false, 380, {}, {} }));
} // namespace
