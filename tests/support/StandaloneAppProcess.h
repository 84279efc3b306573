#pragma once

#include "support/SpawnedProcess.h"
#include "support/TemporaryFolder.h"

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tandrel::test
{
/** The real standalone program, run by a test: with a temporary home folder (so its saved
    state is the test's own, in `savedStateFile()`) and log folder, on the display and
    JACK server the test names. The folders stay across starts, so a second start sees
    what the first saved. Tests labelled `app` get the program's path as
    `TANDREL_STANDALONE_APP`. */
class StandaloneAppProcess
{
public:
    struct Options
    {
        juce::File program;
        std::string display; // DISPLAY for the program
        std::string jackServer; // JACK_DEFAULT_SERVER; empty: left as it is
        std::map<std::string, std::string> environment; // more variables
    };

    explicit StandaloneAppProcess(Options options);
    ~StandaloneAppProcess();

    /** Starts the program and waits until its receiver listens; false when it ended or did
        not get there in time. */
    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    /** The receiver's TCP port (from the log line "AirPlay server bound to port: ..."). */
    unsigned short getPort() const noexcept { return port; }

    /** Sends the signal and waits for the program to end; its wait status, or nothing. */
    std::optional<int> quit(int signalNumber = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    /** Waits until the output of this run contains the text. */
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    /** Standard output and error of the current (or last) run: its log lines. */
    juce::String output() const;

    juce::File homeFolder() const { return folder.child("home"); }
    juce::File savedStateFile() const
    {
        return homeFolder().getChildFile(".config/Vantorel Audio/Tandrel/standalone_saved_state");
    }
    /** Writes the saved state that the next start loads: the network name, restricted
        access off (a sender plays at once) and the JACK device at 44,100 Hz. */
    bool seedSavedState(const std::string& airplayName) const;

    juce::File logFile() const { return folder.child("state/Vantorel Audio/Tandrel/Tandrel.log"); }
    SpawnedProcess* getProcess() const noexcept { return process.get(); }

private:
    Options options;
    TemporaryFolder folder;
    int runs = 0;
    juce::File outputFile;
    std::unique_ptr<SpawnedProcess> process;
    unsigned short port = 0;
};
} // namespace tandrel::test
