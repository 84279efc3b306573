#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::test
{
/** A program that a test starts and ends: the test's environment with some variables
    replaced, standard output and error into one file, optionally one more descriptor handed
    down as descriptor 3. Destroying it ends the program (SIGTERM, then SIGKILL after a few
    seconds) and reaps it. */
class SpawnedProcess
{
public:
    struct Options
    {
        std::vector<std::string> arguments; // the program first
        std::map<std::string, std::string> environment; // set or replaced
        std::vector<std::string> unsetEnvironment;
        juce::File output; // standard output and error; none: /dev/null
        int descriptor3 = -1; // handed down as descriptor 3 when set
    };

    explicit SpawnedProcess(const Options& options);
    ~SpawnedProcess();

    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    /** False when it could not be started. */
    bool started() const noexcept { return pid > 0; }
    pid_t getPid() const noexcept { return pid; }
    bool isRunning();
    void signal(int signalNumber);

    /** Waits for the program to end; its wait status, or nothing after the time-out. */
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    /** Its output so far. */
    juce::String output() const { return outputFile.loadFileAsString(); }

private:
    pid_t pid = -1;
    std::optional<int> status;
    juce::File outputFile;
};
} // namespace tandrel::test
