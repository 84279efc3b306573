// test-labels: gui integration asan
#include "diagnostics/BugReport.h"
#include "gui/components/Fonts.h"
#include "gui/components/MessageContainer.h"
#include "gui/components/Palette.h"
#include "gui/components/PopupViewContainer.h"
#include "gui/views/ReportBugPopupView.h"
#include "support/ComponentLookup.h"
#include "support/HttpsTestServer.h"
#include "support/LogCapture.h"
#include "support/MessagePump.h"
#include "support/TemporaryFolder.h"
#include "support/XTestPointer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace
{
using tandrel::test::findChildNamed;
using tandrel::test::HttpsTestServer;
using tandrel::test::LogCapture;
using tandrel::test::pumpUntil;
using tandrel::test::runPostedMessages;
using tandrel::test::TemporaryFolder;

// ---------------------------------------------------------------------------------------
// The e-mail test.

struct EmailCase
{
    const char* name;
    const char* address;
    bool valid;

    // Prints the address in quotes so leading and trailing blanks stay visible in a failure
    // message.
    friend void PrintTo(const EmailCase& c, std::ostream* os) { *os << c.name << " \"" << c.address << "\""; }
};

class EmailAddressTest : public testing::TestWithParam<EmailCase>
{
};

TEST_P(EmailAddressTest, FollowsTheFormsRule)
{
    EXPECT_EQ(ReportBugPopupView::isValidEmailAddress(GetParam().address), GetParam().valid);
}

// From these cases: an at sign is needed, but not as the first character. Only the first at sign
// counts. A full stop must follow it, not counting one directly after it. The address must not end
// in a full stop, and blanks are not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Addresses, EmailAddressTest,
    testing::Values(EmailCase { "plain", "ann@example.com", true },
                    EmailCase { "noAtSign", "ann.example.com", false },
                    EmailCase { "noFullStopAfterAt", "ann@example", false },
                    EmailCase { "startsWithAt", "@example.com", false },
                    EmailCase { "endsWithFullStop", "ann@example.com.", false },
                    EmailCase { "onlyFullStopRightAfterAt", "ann@.com", false },
                    EmailCase { "furtherFullStopLater", "ann@.example.com", true },
                    EmailCase { "fullStopOnlyBeforeAt", "a.nn@example", false },
                    EmailCase { "secondAtSignIgnored", "ann@ex@ample.com", true },
                    EmailCase { "untrimmedBlanksKept", " ann@example.com ", true }),
    [](const testing::TestParamInfo<EmailCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The form inside the editor's containers, sending to a local HTTPS server.

BugReport::Settings settingsFor(const HttpsTestServer& server, const juce::File& logs)
{
    // The client trusts the test server's own certificate, and the 5 s connection timeout and
    // deadline bound how long a failing send can hold the test.
    BugReport::Settings settings;
    settings.endpoint = juce::String(server.baseUrl());
    settings.logFolder = logs;
    settings.transport.trustedCertificatesPem = server.certificatePem();
    settings.transport.connectionTimeout = std::chrono::milliseconds(5000);
    settings.transport.deadline = std::chrono::milliseconds(5000);
    return settings;
}

/** The form shown in a popup container inside a message container, as in the editor,
    with a record that sends to a local HTTPS server answering with `answerFor`. */
class FormInContainers : public testing::Test
{
protected:
    /** Runs on the server's thread. */
    virtual HttpsTestServer::Answer answerFor() = 0;

    // The owning pointer to the popup container moves into the message container, so popups is a
    // non-owning pointer. Press timing is set before the form is shown, and the form's pointer is
    // taken before showPopupView receives the owning pointer.
    void show(juce::Rectangle<int> bounds)
    {
        auto content = std::make_unique<PopupViewContainer>();
        popups = content.get();
        messages.setContent(std::move(content));
        messages.setBounds(bounds);
        popups->setPressTiming(pressTiming);
        std::unique_ptr<PopupView> popup = std::make_unique<ReportBugPopupView>(report);
        form = dynamic_cast<ReportBugPopupView*>(popup.get());
        popups->showPopupView(popup, PopupViewContainer::enqueue);
    }

    // Called for each request on the server's thread, so derived answerFor overrides must be safe
    // to run off the message thread.
    HttpsTestServer server { [this](const HttpsTestServer::Request&) { return answerFor(); } };
    TemporaryFolder logs;
    // Built from the server and logs declared above it, which are therefore already constructed.
    BugReport report { settingsFor(server, logs.get()) };
    MessageContainer messages;
    PopupViewContainer* popups = nullptr;
    // A SafePointer turns null once the form is deleted, which the success test waits for.
    juce::Component::SafePointer<ReportBugPopupView> form;
    // Presses on the form are judged by the test's own clock, which stands still unless a
    // test moves it.
    juce::Time now { 2'000'000'000'000 };
    // The guard reads the clock through this lambda, so changing `now` moves the time that presses
    // are judged against, as the real-pointer fixture does by 2 s.
    ArrivalGuard::Timing pressTiming { [this] { return now; }, juce::RelativeTime::milliseconds(400) };
};

class ReportBugForm : public FormInContainers
{
protected:
    HttpsTestServer::Answer answerFor() override { return answer; }

    // Showing in SetUp lets the ASSERT abort the test before any body runs against an unshown
    // form.
    void SetUp() override
    {
        show({ 0, 0, 800, 600 });
        ASSERT_EQ(popups->getShownPopupView(), form.getComponent());
    }

    // Writes the record's Values directly; the controls follow only after posted notifications
    // run.
    void fillIn(const juce::String& name, const juce::String& email, const juce::String& description = "It hums.")
    {
        report.name = name;
        report.email = email;
        report.description = description;
    }

    /** Clicks "Send" as the user does (the click is delivered asynchronously). */
    void clickSend()
    {
        // An ASSERT failure here returns from this helper only; the calling test goes on and fails
        // at its next check.
        auto* send = findChildNamed<juce::Button>(*form, "btnSend");
        ASSERT_NE(send, nullptr);
        send->triggerClick();
        runPostedMessages();
    }

    // A wrong count yields a descriptive string that fails the comparison, instead of calling
    // getMessage on an index that may not exist.
    std::string onlyMessageTitle() const
    {
        if (messages.getNumMessages() != 1)
            return "<" + std::to_string(messages.getNumMessages()) + " messages>";
        return messages.getMessage(0)->getTitle().toStdString();
    }

    // Finds the editor bound to the same Value source as the field. With none it returns a default
    // Colour, which matches neither expected outline.
    juce::Colour outlineOf(const juce::Value& field) const
    {
        for (auto* child : form->getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*>(child))
                if (editor->getTextValue().refersToSameSourceAs(field))
                    return editor->findColour(juce::TextEditor::outlineColourId);
        return {};
    }

    // Status 200, with the body text that becomes the success message's title.
    HttpsTestServer::Answer answer { 200, "Thank you, we got it.", {}, false };
};

TEST_F(ReportBugForm, EditsTheRecordBothWays)
{
    fillIn("Ann", "ann@example.com", "line\nnext");
    report.attachDiagnostics = false;
    runPostedMessages(); // the record reaches the controls through value notifications
    for (auto* child : form->getChildren())
    {
        if (auto* editor = dynamic_cast<juce::TextEditor*>(child))
        {
            // Passing true makes the editor notify, so the appended "!" flows back into the
            // record.
            editor->setText(editor->getText() + "!", true);
        }
        else if (auto* toggle = dynamic_cast<juce::ToggleButton*>(child))
        {
            // attachDiagnostics was set false above, so the toggle shows the record's value before
            // being switched on.
            EXPECT_FALSE(toggle->getToggleState());
            toggle->setToggleState(true, juce::sendNotification);
        }
    }
    EXPECT_EQ(report.name.toString(), "Ann!");
    EXPECT_EQ(report.email.toString(), "ann@example.com!");
    EXPECT_EQ(report.description.toString(), "line\nnext!");
    EXPECT_TRUE(static_cast<bool>(report.attachDiagnostics.getValue()));
}

struct RefusalCase
{
    const char* name;
    const char* reporter;
    const char* email;
    const char* message;
    bool nameOutlined;
    bool emailOutlined;

    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class ReportBugRefusal : public ReportBugForm, public testing::WithParamInterface<RefusalCase>
{
};

// A refused send leaves an info message for 5 seconds, makes no connection, keeps the form shown
// and keeps the name as typed, blanks included. Only the faulty fields get the accent outline.
TEST_P(ReportBugRefusal, ShowsItsMessageOutlinesTheFieldAndSendsNothing)
{
    const auto& param = GetParam();
    fillIn(juce::String::fromUTF8(param.reporter), juce::String::fromUTF8(param.email));

    clickSend();

    EXPECT_EQ(onlyMessageTitle(), param.message);
    EXPECT_EQ(messages.getMessage(0)->getType(), MessageComponent::Type::info);
    EXPECT_EQ(messages.getMessage(0)->getSecondsLeft(), 5);
    EXPECT_EQ(server.connectionsAccepted(), 0);
    EXPECT_EQ(popups->getShownPopupView(), form.getComponent());
    EXPECT_EQ(outlineOf(report.name), param.nameOutlined ? Palette::accent : Palette::inputBackground);
    EXPECT_EQ(outlineOf(report.email), param.emailOutlined ? Palette::accent : Palette::inputBackground);
    EXPECT_EQ(report.name.toString(), juce::String::fromUTF8(param.reporter));
}

// Whitespace counts as blank. With both fields empty only the name message shows, yet both fields
// are outlined.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReportBugRefusal,
    testing::Values(RefusalCase { "blankName", "   ", "ann@example.com", "Please enter your name.", true, false },
                    RefusalCase { "blankEmail", "Ann", " \t", "Please enter your email address.", false, true },
                    RefusalCase { "nameCheckedFirst", "", "", "Please enter your name.", true, true },
                    RefusalCase { "invalidEmail", "Ann", "ann@example", "Please enter a valid email address.", false,
                                  true }),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// On 200 the server's text becomes an ok message. Name, email and description are cleared, and
// attachDiagnostics is set back to true.
TEST_F(ReportBugForm, Status200ShowsTheAnswerResetsTheRecordAndClosesTheForm)
{
    fillIn("Ann", "ann@example.com");
    report.attachDiagnostics = false;

    clickSend();

    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(onlyMessageTitle(), "Thank you, we got it.");
    EXPECT_EQ(messages.getMessage(0)->getType(), MessageComponent::Type::ok);
    EXPECT_EQ(report.name.toString(), "");
    EXPECT_EQ(report.email.toString(), "");
    EXPECT_EQ(report.description.toString(), "");
    EXPECT_TRUE(static_cast<bool>(report.attachDiagnostics.getValue()));
    EXPECT_EQ(popups->getShownPopupView(), nullptr);
    // Deleted after the click that closed it, not inside it.
    EXPECT_TRUE(pumpUntil([this] { return form == nullptr; }));
}

// Any status other than 200, even 201, is an error titled with the answer's text and status, and
// nothing in the record or form changes.
TEST_F(ReportBugForm, OtherStatusShowsTheErrorAndKeepsEverything)
{
    answer = { 201, "Created", {}, false };
    fillIn("Ann", "ann@example.com", "It hums.");

    clickSend();

    EXPECT_EQ(onlyMessageTitle(), "Error: Created (201)");
    EXPECT_EQ(messages.getMessage(0)->getType(), MessageComponent::Type::error);
    ASSERT_EQ(popups->getShownPopupView(), form.getComponent());
    EXPECT_EQ(report.name.toString(), "Ann");
    EXPECT_EQ(report.email.toString(), "ann@example.com");
    EXPECT_EQ(report.description.toString(), "It hums.");
    EXPECT_EQ(outlineOf(report.name), Palette::inputBackground);
}

// Both clicks are posted before either runs, yet only one request and one message result.
TEST_F(ReportBugForm, ASecondSendAfterSuccessCannotReachTheServer)
{
    fillIn("Ann", "ann@example.com");
    auto* send = findChildNamed<juce::Button>(*form, "btnSend");
    ASSERT_NE(send, nullptr);

    // Two clicks queued before the first runs, as from a double click.
    send->triggerClick();
    send->triggerClick();
    runPostedMessages();

    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(messages.getNumMessages(), 1);
}

/** The form in a window on the desktop, clicked with the real pointer. */
/** Holds the pointer before anything else exists: X errors are ignored until the window is gone. */
struct RealPointer
{
    // A base listed first is constructed before, and destroyed after, the FormInContainers
    // members, so the pointer outlives the window.
    tandrel::test::XTestPointer pointer;
};

class ReportBugFormUnderTheRealPointer : public RealPointer, public FormInContainers
{
protected:
    // Skips on machines where the pointer cannot be driven. The window sits at 100,100 and must be
    // viewable before the pointer can click it.
    void SetUp() override
    {
        if (pointer.unavailableReason().isNotEmpty())
            GTEST_SKIP() << pointer.unavailableReason();
        show({ 100, 100, 800, 600 });
        // The user reads the form before clicking on it.
        now += juce::RelativeTime::seconds(2.0);
        messages.addToDesktop(0);
        messages.setVisible(true);
        messages.toFront(true);
        ASSERT_TRUE(pumpUntil([this] { return pointer.isViewable(messages); }));
        runPostedMessages();
    }

    // Removes the window from the desktop while the pointer and the form still exist.
    void TearDown() override
    {
        if (messages.isOnDesktop())
            messages.removeFromDesktop();
    }

    /** A second click made while the first send holds the message thread. */
    HttpsTestServer::Answer answerFor() override
    {
        // Only the first request presses and releases the real pointer, while the send is still in
        // progress. The counter is atomic because this runs on the server's thread. Every answer
        // is 201, so each send fails and the form stays.
        if (requestsSeen++ == 0)
        {
            pointer.pressLeftButton();
            pointer.releaseLeftButton();
        }
        return { 201, "Busy", {}, false };
    }

    std::atomic<int> requestsSeen { 0 };
};

TEST_F(ReportBugFormUnderTheRealPointer, ClickQueuedDuringAFailedSendDoesNotSendAgain)
{
    report.name = "Ann";
    report.email = "ann@example.com";
    report.attachDiagnostics = false;
    auto* send = findChildNamed<juce::Button>(*form, "btnSend");
    ASSERT_NE(send, nullptr);
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();

    pointer.moveTo(*send, send->getLocalBounds().getCentre());
    ASSERT_TRUE(pumpUntil([send] { return send->isMouseOver(); }));
    pointer.pressLeftButton();
    // Waiting until the press registers as a drag means its time is recorded before the release,
    // giving a time for the second press to be compared with.
    ASSERT_TRUE(pumpUntil([&mouse] { return mouse.isDragging(); }));
    const auto firstPress = mouse.getLastMouseDownTime();
    pointer.releaseLeftButton();

    // The second press reaches the form only after the first send has returned.
    ASSERT_TRUE(pumpUntil([&] { return mouse.getLastMouseDownTime() > firstPress && !mouse.isDragging(); }));
    runPostedMessages();

    EXPECT_EQ(server.requests().size(), 1u);
    ASSERT_EQ(messages.getNumMessages(), 1);
    // The one error message records a repeat count of 1, and there is still only one request.
    EXPECT_EQ(messages.getMessage(0)->getRepeatCount(), 1);
    EXPECT_EQ(popups->getShownPopupView(), form.getComponent());

    // A click made after the failed send does send again.
    ASSERT_TRUE(pumpUntil([send] { return send->isEnabled(); }));
    pointer.pressLeftButton();
    pointer.releaseLeftButton();
    EXPECT_TRUE(pumpUntil([this] { return server.requests().size() == 2u; }));
}

TEST(ReportBugFormWithoutAnswer, SaysThatTheReportWasNotSentAndWhyAndKeepsEverything)
{
    // Nothing listens on the port of a server that has gone.
    const auto port = HttpsTestServer().port();
    TemporaryFolder logs;
    BugReport::Settings settings;
    settings.endpoint = "https://127.0.0.1:" + juce::String(port);
    settings.logFolder = logs.get();
    BugReport report(settings);
    report.name = "Ann";
    report.email = "ann@example.com";
    report.description = "It hums.";

    MessageContainer messages;
    auto content = std::make_unique<PopupViewContainer>();
    auto* popups = content.get();
    messages.setContent(std::move(content));
    messages.setBounds(0, 0, 800, 600);
    std::unique_ptr<PopupView> popup = std::make_unique<ReportBugPopupView>(report);
    auto* form = popup.get();
    popups->showPopupView(popup, PopupViewContainer::enqueue);

    auto* send = findChildNamed<juce::Button>(*form, "btnSend");
    ASSERT_NE(send, nullptr);
    send->triggerClick();
    runPostedMessages();

    ASSERT_EQ(messages.getNumMessages(), 1);
    const auto* message = messages.getMessage(0);
    EXPECT_EQ(message->getTitle(), "Error: Could not send the report: the server refused the connection.");
    EXPECT_EQ(message->getType(), MessageComponent::Type::error);
    // The whole sentence shows on its line, not cut short.
    EXPECT_LE(getRalewayMediumFont(17.0f).getStringWidthFloat(message->getTitle()),
              (float) message->getTitleArea().getWidth());
    EXPECT_EQ(popups->getShownPopupView(), form);
    EXPECT_EQ(report.name.toString(), "Ann");
    EXPECT_EQ(report.email.toString(), "ann@example.com");
    EXPECT_EQ(report.description.toString(), "It hums.");
}

TEST(ReportBugFormAlone, WithoutMessageContainerReturnsFalseAndLogs)
{
    HttpsTestServer server;
    TemporaryFolder logs;
    BugReport report { settingsFor(server, logs.get()) };
    report.name = "Ann";
    report.email = "ann@example.com";
    LogCapture log;
    ReportBugPopupView form(report);

    // Without an enclosing message container, reportBug returns false, logs, makes no connection
    // and leaves the record unchanged.
    EXPECT_FALSE(form.reportBug());

    EXPECT_TRUE(log.contains("No message container available"));
    EXPECT_EQ(server.connectionsAccepted(), 0);
    EXPECT_EQ(report.name.toString(), "Ann");
}

TEST(ReportBugFormAlone, LaysOutItsRowsInTheContentArea)
{
    BugReport report;
    ReportBugPopupView form(report);
    ASSERT_EQ(form.getWidth(), 580);
    ASSERT_EQ(form.getHeight(), 460);
    ASSERT_EQ(form.getContentArea().getWidth(), 540);
    ASSERT_EQ(form.getContentArea().getHeight(), 236);
    // The 540-wide content area minus 20 on each side leaves 500 pixels for the rows.
    const auto content = form.getContentArea().withTrimmedLeft(20).withTrimmedRight(20);

    auto* toggle = tandrel::test::findChildOfType<juce::ToggleButton>(form);
    ASSERT_NE(toggle, nullptr);
    // The toggle sits below three rows: 34-high name, 34-high email and 98-high description, each
    // followed by a 15 gap. That puts it 211 below the content top and 106 in from the left.
    EXPECT_EQ(toggle->getBounds(), juce::Rectangle<int>(content.getX() + 106, content.getY() + 34 + 15 + 34 + 15 + 98 + 15, 28, 25));
    const auto* nameEditor = tandrel::test::findChildOfType<juce::TextEditor>(form);
    ASSERT_NE(nameEditor, nullptr);
    // The first editor found is the name field: 110 in, 390 wide, so it ends at the content's
    // 500-pixel edge.
    EXPECT_EQ(nameEditor->getBounds(), juce::Rectangle<int>(content.getX() + 110, content.getY(), 390, 34));
}
} // namespace
