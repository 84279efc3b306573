#pragma once

#include "gui/components/UrlLauncher.h"

#include <vector>

namespace tandrel::test
{
/** Records the addresses a view asks to open instead of starting a browser; answers as
    `succeeds` says. Outlives the launchers made with it. */
struct RecordingUrlOpener
{
    std::vector<juce::String> opened;
    bool succeeds = true;

    UrlLauncher::Opener opener()
    {
        return [this](const juce::URL& url) {
            opened.push_back(url.toString(true));
            return succeeds;
        };
    }

    UrlLauncher launcherFor(const juce::String& address) { return UrlLauncher(address, opener()); }
};
} // namespace tandrel::test
