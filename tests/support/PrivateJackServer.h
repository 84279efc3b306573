#pragma once

#include "support/SpawnedProcess.h"

#include <memory>
#include <string>

namespace tandrel::test
{
/** A JACK server of the test's own, on the dummy back end (no sound card); clients reach
    it with JACK_DEFAULT_SERVER set to `serverName()`. It starts only inside the avahi
    sandbox, whose private /dev/shm holds JACK's registry, semaphores and sockets, so it
    never meets another server (a parallel test's, a killed one's, the user's). It goes
    when this goes. */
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
