#pragma once

#include "gui/components/BorderedTextButton.h"
#include "gui/components/PopupView.h"
#include "gui/components/UrlLauncher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The popup "ABOUT": the maker's wordmark, the product's name, version, build and build
    date with the maker's rights notice, a button that opens the maker's website, and the
    popup button "Report Bug". */
class AboutView : public PopupView
{
public:
    /** The build's website address and the embedded wordmark. */
    AboutView();
    /** Opens the website through `websiteLauncher`; shows `logo` unless it is null. */
    AboutView(UrlLauncher websiteLauncher, std::unique_ptr<juce::Drawable> logo);

    /** Set by the opener; "Report Bug" does nothing while it is empty. */
    std::function<void()> onReportBugClicked;

    /** The text shown: product, version, build, build date and the rights notice. */
    static juce::String makeAboutText();
    /** The maker's wordmark from the embedded artwork, or null if it cannot be made. */
    static std::unique_ptr<juce::Drawable> makeLogo();

    void resized() override;

private:
    UrlLauncher websiteLauncher;
    std::unique_ptr<juce::Drawable> logo;
    juce::TextEditor text;
    BorderedTextButton websiteButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AboutView)
};
