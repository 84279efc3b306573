/*
 * Starts a private jackd on the dummy driver inside the avahi sandbox, then waits up to ten
 * seconds for a probe client to connect. Every failure leaves a reason string in place of
 * throwing. The server writes to a temporary log, which feeds that reason and is deleted when the
 * object goes.
 */
#include "support/PrivateJackServer.h"

#include "support/AvahiSandbox.h"

#include <jack/jack.h>

#include <thread>
#include <unistd.h>

namespace tandrel::test
{
PrivateJackServer::PrivateJackServer(int sampleRate, int periodFrames)
    : name("tandrel-test-" + std::to_string(::getpid())),
      log(juce::File::createTempFile(".jackd.log"))
{
    if (const auto noSandbox = avahiSandboxUnavailableReason(); !noSandbox.empty())
    {
        reason = "A test's JACK server runs only in the sandbox's private /dev/shm. " + noSandbox;
        return;
    }

    SpawnedProcess::Options options;
    options.arguments = { "jackd", "--no-realtime", "-d", "dummy", "-r", std::to_string(sampleRate), "-p",
                          std::to_string(periodFrames) };
    options.environment = { { "JACK_DEFAULT_SERVER", name }, { "JACK_NO_AUDIO_RESERVATION", "1" } };
    options.output = log;
    process = std::make_unique<SpawnedProcess>(options);
    if (!process->started())
    {
        reason = "jackd is not installed (scripts/setup installs it)";
        return;
    }

    // Usable once a client can connect.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The wait ends early if jackd exits, and the reason then shows its log.
    while (std::chrono::steady_clock::now() < deadline && process->isRunning())
    {
        jack_status_t status {};
        // JackNoStartServer keeps the probe from starting a server of its own, and JackServerName
        // makes it look for this one by name.
        if (auto* client = jack_client_open("tandrel-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                            &status, name.c_str()))
        {
            jack_client_close(client);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reason = "jackd did not start: " + log.loadFileAsString().toStdString();
}

PrivateJackServer::~PrivateJackServer()
{
    // The process is released before the log it writes to is deleted.
    process.reset();
    log.deleteFile();
}
} // namespace tandrel::test
