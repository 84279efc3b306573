/*
 * The bug-report form. Each editor and the toggle share a juce::Value with a field of the
 * BugReport, so typing writes the record and a reset of the record shows in the form. A click on
 * "Send" disables the button and calls reportBug. reportBug validates the fields and refuses with
 * a message in the nearest MessageContainer. send runs the report synchronously, shows the answer,
 * resets the record and asks the PopupViewContainer to close. After a failure, a timer enables
 * "Send" again once settleMilliseconds have passed, and the `sending` flag turns away any re-entry
 * while a send runs.
 */
#include "gui/views/ReportBugPopupView.h"

#include "diagnostics/BugReport.h"
#include "gui/components/Fonts.h"
#include "gui/components/MessageContainer.h"
#include "gui/components/Palette.h"
#include "gui/components/PopupViewContainer.h"
#include "qsl-common-cpp/logging/Log.h"

#include <exception>
#include <string>

namespace
{
constexpr int messageSeconds = 5;
// Width of the label column, reused in the attach row so that the toggle lines up under the
// editors.
constexpr int labelWidth = 106;
constexpr int labelTopInset = 7;
constexpr int labelGap = 4;
/** How long "Send" stays disabled after a failed send: input that the user made while
    the send held the message thread is already waiting to be read when it returns, and is
    delivered well within this. */
constexpr int settleMilliseconds = 300;

void styleRowLabel(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(getRalewayExtraBoldFont(18.0f));
    label.setJustificationType(juce::Justification::topRight);
}

void styleEditor(juce::TextEditor& editor)
{
    editor.setFont(getRalewayMediumFont(16.0f));
    editor.setIndents(8, 7);
}

void showMessage(MessageContainer& container, MessageComponent::Type type, const std::string& title)
{
    container.addMessageComponent(type, title, {}, messageSeconds, {});
}
} // namespace

ReportBugPopupView::ReportBugPopupView(BugReport& reportToEdit) : report(reportToEdit)
{
    setTitle("SEND A BUG REPORT");

    const auto addField = [this](juce::Label& label, const char* text, juce::TextEditor& editor, juce::Value& value) {
        styleRowLabel(label, text);
        addAndMakeVisible(label);
        styleEditor(editor);
        // referTo makes the editor's text and the report field share one value, in both
        // directions.
        editor.getTextValue().referTo(value);
        addAndMakeVisible(editor);
    };

    nameEditor.setMultiLine(false);
    // Outlines are re-checked on each keystroke, but only for name and e-mail; the description has
    // no rule.
    nameEditor.onTextChange = [this] { updateFieldOutlines(); };
    addField(nameLabel, "Name", nameEditor, report.name);

    emailEditor.setMultiLine(false);
    emailEditor.onTextChange = [this] { updateFieldOutlines(); };
    addField(emailLabel, "Email", emailEditor, report.email);

    descriptionEditor.setMultiLine(true, true);
    descriptionEditor.setReturnKeyStartsNewLine(true);
    addField(descriptionLabel, "Description", descriptionEditor, report.description);

    attachLabel.setText("Attach diagnostics data (logfiles and system information).", juce::dontSendNotification);
    attachLabel.setFont(getRalewayFont(16.0f));
    attachLabel.setJustificationType(juce::Justification::left);
    addAndMakeVisible(attachLabel);

    attachToggle.getToggleStateValue().referTo(report.attachDiagnostics);
    addAndMakeVisible(attachToggle);

    sendButton = addButton("Send", [this] { sendClicked(); });
    if (sendButton != nullptr)
        sendButton->setName("btnSend");

    setSize(580, 460);
}

bool ReportBugPopupView::isValidEmailAddress(const juce::String& text)
{
    const int at = text.indexOfChar('@');
    // A missing '@' gives -1 and one in first place gives 0, and both are refused.
    if (at <= 0)
        return false;
    return text.lastIndexOfChar('.') > at + 1 && !text.endsWithChar('.');
}

void ReportBugPopupView::updateFieldOutlines()
{
    // A valid field gets an outline in the input background colour, so none shows; an invalid one
    // is outlined in the accent colour.
    const auto outline = [](bool valid) { return valid ? Palette::inputBackground : Palette::accent; };

    emailEditor.setColour(juce::TextEditor::outlineColourId, outline(isValidEmailAddress(emailEditor.getText())));
    emailEditor.repaint();
    nameEditor.setColour(juce::TextEditor::outlineColourId, outline(nameEditor.getText().trim().isNotEmpty()));
    nameEditor.repaint();
}

void ReportBugPopupView::sendClicked()
{
    // Turns away a click that was queued while a send held the message thread.
    if (sending || sendButton == nullptr)
        return;

    sendButton->setEnabled(false);
    // On success the form is closing, so the button is neither re-enabled nor a timer started.
    if (reportBug())
        return; // the form is closing

    // The outlines are refreshed to mark the field at fault. The timer, not this click, enables
    // "Send" again, so clicks queued during the send reach a disabled button.
    updateFieldOutlines();
    startTimer(settleMilliseconds);
}

void ReportBugPopupView::timerCallback()
{
    stopTimer();
    if (sendButton != nullptr)
        sendButton->setEnabled(true);
}

bool ReportBugPopupView::reportBug()
{
    if (sending)
        return false;

    // Nothing is sent without a container to show the outcome in; the failure is only logged.
    auto* container = findParentComponentOfClass<MessageContainer>();
    if (container == nullptr)
    {
        LOG_ERROR("No message container available");
        return false;
    }

    const auto refuse = [container](const char* text) {
        showMessage(*container, MessageComponent::Type::info, text);
        return false;
    };
    // The checks run in order and only the first failure is shown. Emptiness is judged on trimmed
    // text, so a name made only of spaces is refused.
    if (report.name.toString().trim().isEmpty())
        return refuse("Please enter your name.");
    if (report.email.toString().trim().isEmpty())
        return refuse("Please enter your email address.");
    if (!isValidEmailAddress(report.email.toString()))
        return refuse("Please enter a valid email address.");

    return send(*container);
}

bool ReportBugPopupView::send(MessageContainer& messages)
{
    // Both pointers are checked after the send before either component is used again.
    juce::Component::SafePointer<MessageContainer> container(&messages);
    juce::Component::SafePointer<ReportBugPopupView> self(this);

    std::string answer;
    // Set only around the report call. Every exit path clears it before returning, including both
    // exception paths.
    sending = true;
    try
    {
        answer = report.reportBug();
    }
    catch (const std::exception& e)
    {
        sending = false;
        if (container != nullptr)
            showMessage(*container, MessageComponent::Type::error, "Error: " + std::string(e.what()));
        return false;
    }
    catch (...)
    {
        sending = false;
        // An exception of unknown type is logged only; the user sees no message.
        LOG_ERROR("Caught unknown exception");
        return false;
    }
    sending = false;

    // The report went out: whatever fails from here on is not a failed send, so it is
    // logged rather than shown as one, and the form still closes.
    try
    {
        if (container != nullptr)
            showMessage(*container, MessageComponent::Type::ok, answer);
    }
    catch (const std::exception& e)
    {
        LOG_ERROR("Could not show the answer to a sent bug report: {}", e.what());
    }
    catch (...)
    {
        LOG_ERROR("Could not show the answer to a sent bug report");
    }

    try
    {
        report.reset();
    }
    catch (const std::exception& e)
    {
        LOG_ERROR("Could not reset the sent bug report: {}", e.what());
    }
    catch (...)
    {
        LOG_ERROR("Could not reset the sent bug report");
    }

    // The container takes the form out of view now and deletes it once this click is over.
    if (self != nullptr)
        if (auto* popups = findParentComponentOfClass<PopupViewContainer>())
            popups->closePopupView(nullptr, PopupViewContainer::followUp);
    return true;
}

void ReportBugPopupView::resized()
{
    PopupView::resized();

    auto area = getContentArea().withTrimmedLeft(20).withTrimmedRight(20);

    // One row: the label column is labelWidth wide with its text lowered labelTopInset px, then a
    // labelGap gap, and the editor takes the rest.
    const auto row = [&area](juce::Label& label, juce::TextEditor& editor, int height) {
        auto bounds = area.removeFromTop(height);
        label.setBounds(bounds.removeFromLeft(labelWidth).withTrimmedTop(labelTopInset));
        bounds.removeFromLeft(labelGap);
        editor.setBounds(bounds);
    };

    // Rows of 34, 34 and 98 px with 15 px gaps use 211 px before the 61 px attach row.
    row(nameLabel, nameEditor, 34);
    area.removeFromTop(15);
    row(emailLabel, emailEditor, 34);
    area.removeFromTop(15);
    row(descriptionLabel, descriptionEditor, 98);
    area.removeFromTop(15);

    auto attachRow = area.removeFromTop(61);
    attachRow.removeFromLeft(labelWidth);
    // The toggle is 3 px wider than the row is high (64 px); the label takes the rest of the row.
    attachToggle.setBounds(attachRow.removeFromLeft(attachRow.getHeight() + 3));
    attachLabel.setBounds(attachRow);
}
