#pragma once

#include "support/PrivateJackServer.h"
#include "support/PrivateXServer.h"
#include "support/StandaloneAppProcess.h"

#include <optional>
#include <string>

namespace tandrel::test
{
/** What a test runs the real standalone program on: the avahi sandbox it is in, a virtual
    display and a private JACK server (dummy back end, 44,100 Hz, 512 frames) of its own.
    Each is made only when the one before it could be. */
class StandaloneAppStage
{
public:
    StandaloneAppStage();

    /** Empty when the program can run here; otherwise why not, for the test's skip. */
    const std::string& unavailableReason() const noexcept { return reason; }

    /** The program on this display and JACK server. */
    StandaloneAppProcess::Options appOptions(const juce::File& program) const;
    const std::string& displayName() const { return display->display(); }
    const std::string& jackServerName() const { return jack->serverName(); }

private:
    std::string reason;
    std::optional<PrivateXServer> display;
    std::optional<PrivateJackServer> jack;
};
} // namespace tandrel::test
