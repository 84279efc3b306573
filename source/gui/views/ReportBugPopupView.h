#pragma once

#include "gui/components/PopupView.h"

#include <juce_gui_basics/juce_gui_basics.h>

class BugReport;
class MessageContainer;

/** The popup "SEND A BUG REPORT": name, e-mail address, description and the choice to
    attach diagnostics, bound both ways to the record given to it, and the "Send" button.

    The send runs on the message thread and is bounded by the report's transport deadline.
    One send runs at a time. "Send" stays disabled while a send runs and for a moment after
    a failed one, so that clicks made meanwhile (queued behind the send) do not send
    again. */
class ReportBugPopupView : public PopupView, private juce::Timer
{
public:
    explicit ReportBugPopupView(BugReport& report);

    /** Validates, sends, shows the outcome in the nearest message container and closes the
        popup on success. True only when the report was sent. */
    bool reportBug();

    /** The e-mail and name editors' outlines: valid or accent. */
    void updateFieldOutlines();

    /** The form's e-mail test, on the untrimmed text. */
    static bool isValidEmailAddress(const juce::String& text);

    void resized() override;

private:
    void sendClicked();
    /** Enables "Send" again once the input queued during a failed send has gone by. */
    void timerCallback() override;
    /** Shows the outcome of a send and closes the form; true when the report went out. */
    bool send(MessageContainer& messages);

    BugReport& report;

    juce::Label nameLabel;
    juce::TextEditor nameEditor;
    juce::Label emailLabel;
    juce::TextEditor emailEditor;
    juce::Label descriptionLabel;
    juce::TextEditor descriptionEditor;
    juce::Label attachLabel;
    juce::ToggleButton attachToggle;

    juce::Component::SafePointer<BorderedTextButton> sendButton;
    bool sending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReportBugPopupView)
};
