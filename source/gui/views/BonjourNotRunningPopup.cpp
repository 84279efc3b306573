/*
 * A popup, not closable, that names the missing DNS-SD service, shows a fixed explanation and
 * offers one button opening the build's download page through a launcher made once in the
 * constructor. The default constructor delegates with the default-browser opener, while the other
 * takes an injected one. Painting draws the base popup first, then the text over it.
 */
#include "gui/views/BonjourNotRunningPopup.h"

#include "ProductSettings.h"
#include "gui/components/Fonts.h"
#include "gui/components/Palette.h"

#include <utility>

BonjourNotRunningPopup::BonjourNotRunningPopup() : BonjourNotRunningPopup(UrlLauncher::openInDefaultBrowser)
{
}

BonjourNotRunningPopup::BonjourNotRunningPopup(UrlLauncher::Opener opener)
    : downloadPageLauncher(getDownloadPageAddress(), std::move(opener))
{
    setTitle("BONJOUR SERVICE NOT RUNNING");
    // When addButton gives back no button, only the naming is skipped; the click handler uses the
    // launcher member, which lives as long as the popup.
    if (auto button = addButton("Go to download page", [this] {
            // Whether a browser opened or not, the popup stays: nothing to tell the user here.
            downloadPageLauncher.launch();
        }))
        button->setName("btnDownloadPage");
    setClosable(false);
    setSize(width, height);
}

juce::String BonjourNotRunningPopup::getDownloadPageAddress()
{
    return product_settings::bonjourDownloadPageUrl;
}

juce::String BonjourNotRunningPopup::getText()
{
    return "The Avahi daemon doesn't seem to be running. Senders find Tandrel on the network through this "
           "background service.\n\n"
           "Please install and start the \"avahi-daemon\" package and service (see the button below), then "
           "restart Tandrel.";
}

juce::Rectangle<int> BonjourNotRunningPopup::getTextArea() const
{
    // Example: a content area at x 20, y 50, 460 by 250 gives a text area at x 40, y 60, 420 by
    // 230.
    return getContentArea().withTrimmedLeft(20).withTrimmedRight(20).withTrimmedTop(10).withTrimmedBottom(10);
}

void BonjourNotRunningPopup::paint(juce::Graphics& g)
{
    PopupView::paint(g);

    g.setColour(Palette::text);
    g.setFont(getRalewayMediumFont(16.0f));
    // At most 10 lines; text that still does not fit is squeezed horizontally by drawFittedText.
    g.drawFittedText(getText(), getTextArea(), juce::Justification::centredLeft, 10);
}
