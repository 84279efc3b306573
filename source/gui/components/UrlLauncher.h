#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Opens one fixed web address in the user's default browser.

    The address is given when the launcher is made (a setting of the build) and nothing
    else is ever passed to the system's opener, so no text from a user or a peer can change
    what is opened. Tests give their own opener instead of the browser. */
class UrlLauncher
{
public:
    /** Opens the address; true when the system accepted it. */
    using Opener = std::function<bool(const juce::URL&)>;

    /** The system's default browser, through juce::URL::launchInDefaultBrowser. */
    static bool openInDefaultBrowser(const juce::URL& url);

    explicit UrlLauncher(juce::String address, Opener opener = openInDefaultBrowser);

    const juce::String& getAddress() const noexcept { return address; }
    /** The address's host name, for a button's text. */
    juce::String getHost() const;

    /** Opens the address; false when it could not be opened. */
    bool launch() const;

private:
    juce::String address;
    Opener opener;
};
