/*
 * Sets up the stage one step at a time, avahi sandbox, then display, then JACK server, and stops
 * at the first step that gives a reason. appOptions reads the display and JACK server, so it needs
 * an empty reason.
 */
#include "support/StandaloneAppStage.h"

#include "support/AvahiSandbox.h"

namespace tandrel::test
{
StandaloneAppStage::StandaloneAppStage()
{
    reason = avahiSandboxUnavailableReason();
    if (!reason.empty())
        return;
    display.emplace();
    reason = display->unavailableReason();
    if (!reason.empty())
        return;
    jack.emplace(44'100, 512);
    reason = jack->unavailableReason();
}

StandaloneAppProcess::Options StandaloneAppStage::appOptions(const juce::File& program) const
{
    return { program, displayName(), jackServerName(), {} };
}
} // namespace tandrel::test
