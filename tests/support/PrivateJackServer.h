#pragma once

#include "support/SpawnedProcess.h"

#include <memory>
#include <string>

namespace tandrel::test
{
/** A JACK server of the test's own, on the dummy back end (no sound card), under a
    private server name so it never meets the user's; clients reach it with
    JACK_DEFAULT_SERVER set to `serverName()`. It goes when this goes. */
class PrivateJackServer
{
public:
    explicit PrivateJackServer(int sampleRate = 44'100, int periodFrames = 512);
    ~PrivateJackServer();

    /** Empty when usable; otherwise why not (for GTEST_SKIP). */
    const std::string& unavailableReason() const noexcept { return reason; }
    const std::string& serverName() const noexcept { return name; }

private:
    std::string name;
    std::string reason;
    juce::File log;
    std::unique_ptr<SpawnedProcess> process;
};
} // namespace tandrel::test
