#pragma once

#include "gui/components/PopupView.h"
#include "gui/components/UrlLauncher.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Tells the user that the DNS-SD service, without which senders cannot find the receiver,
    is not running, and offers a button to the page where it can be had. Not closable by a
    click outside it; Escape closes it. */
class BonjourNotRunningPopup : public PopupView
{
public:
    static constexpr int width = 500;
    static constexpr int height = 340;

    /** Opens the build's download page in the default browser. */
    BonjourNotRunningPopup();
    /** Opens the build's download page through `opener`. */
    explicit BonjourNotRunningPopup(UrlLauncher::Opener opener);

    /** The download page the build names, the only address the button opens. */
    static juce::String getDownloadPageAddress();
    /** The text shown below the title. */
    static juce::String getText();
    /** Where the text is drawn: the content area less 20 pixels at each side and 10 at the
        top and bottom. */
    juce::Rectangle<int> getTextArea() const;

    void paint(juce::Graphics& g) override;

private:
    UrlLauncher downloadPageLauncher;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BonjourNotRunningPopup)
};
