/*
 * Stores the address as text and parses it into a juce::URL each time it is used.
 */
#include "gui/components/UrlLauncher.h"

#include <utility>

bool UrlLauncher::openInDefaultBrowser(const juce::URL& url)
{
    return url.launchInDefaultBrowser();
}

UrlLauncher::UrlLauncher(juce::String addressToOpen, Opener openerToUse)
    : address(std::move(addressToOpen)), opener(std::move(openerToUse))
{
}

juce::String UrlLauncher::getHost() const
{
    return juce::URL(address).getDomain();
}

bool UrlLauncher::launch() const
{
    // Returns false without trying when no opener is set.
    return opener != nullptr && opener(juce::URL(address));
}
