/*
 * Builds the About popup. The default constructor supplies the build's website launcher and the
 * embedded wordmark to the second constructor, which does the work, so other launchers and logos
 * can be passed in. Top to bottom in the content area come the logo, then read-only centred text,
 * then the website button. "Report Bug" sits in the base's button row, and both buttons honour
 * clickWasAimedElsewhere.
 */
#include "gui/views/AboutView.h"

#include "BinaryData.h"
#include "ProductSettings.h"
#include "gui/components/Fonts.h"
#include "qsl-common-cpp/BuildInfo.h"
#include "qsl-common-cpp/logging/Log.h"

#include <utility>

AboutView::AboutView() : AboutView(UrlLauncher(product_settings::websiteAddress), makeLogo())
{
}

AboutView::AboutView(UrlLauncher launcher, std::unique_ptr<juce::Drawable> wordmark)
    : websiteLauncher(std::move(launcher)), logo(std::move(wordmark))
{
    setTitle("ABOUT");
    // addButton returns a SafePointer, which is checked before the button is named.
    if (auto button = addButton("Report Bug", [this] {
            // The opener shows the form in this popup's place; the container deletes this
            // popup later, never inside this click.
            if (onReportBugClicked)
                onReportBugClicked();
        }))
        button->setName("btnReportBug");

    if (logo != nullptr)
        addAndMakeVisible(*logo);

    text.setReadOnly(true);
    // Wraps words at the editor's width, with no indents, centred.
    text.setMultiLine(true, true);
    text.setFont(getRalewayFont(16.0f));
    text.setIndents(0, 0);
    text.setJustification(juce::Justification::centred);
    text.setText(makeAboutText(), false);
    addAndMakeVisible(text);

    websiteButton.setName("btnWebsite");
    websiteButton.setStyle(BorderedTextButton::makeDarkAccentButtonStyle());
    websiteButton.setButtonText(websiteLauncher.getHost());
    websiteButton.onClick = [this] {
        if (clickWasAimedElsewhere())
            return;
        // A failure is only logged; the user is not told.
        if (!websiteLauncher.launch())
            LOG_ERROR("Failed to open url in default browser");
    };
    addAndMakeVisible(websiteButton);

    // At this size the content area is (20, 104, 460, 266).
    setSize(500, 490);
}

juce::String AboutView::makeAboutText()
{
    // __DATE__ is the date this file was compiled.
    return juce::String(qsl::build_info::productName) + "\n" + "Version " + qsl::build_info::versionString + " (build "
           + qsl::build_info::buildNumber + ")\n" + "Built " + __DATE__ + "\n\n" + juce::String::fromUTF8("\xc2\xa9 ")
           + qsl::build_info::companyName + ". All rights reserved.";
}

std::unique_ptr<juce::Drawable> AboutView::makeLogo()
{
    // Returns null when the data cannot be parsed, which both the constructor and resized allow
    // for.
    return juce::Drawable::createFromImageData(BinaryData::makerwordmark_svg, BinaryData::makerwordmark_svgSize);
}

void AboutView::resized()
{
    PopupView::resized();

    // Example for 500 x 490: (40, 104, 420, 266); logo 104 to 139, gap to 159, button 324 to 370,
    // text (40, 159, 420, 145); the 20 px gap stays even without a logo.
    auto area = getContentArea().withTrimmedLeft(20).withTrimmedRight(20);
    if (logo != nullptr)
        logo->setTransformToFit(area.removeFromTop(35).toFloat(), juce::RectanglePlacement::centred);
    area.removeFromTop(20);
    websiteButton.setBounds(area.removeFromBottom(46));
    area.removeFromBottom(20);
    text.setBounds(area);
}
