/*
 * Starts a program with posix_spawnp and tracks it by pid until it is reaped. The constructor
 * merges the test's environment with the requested changes, points standard output and error at
 * one file, and resets signal handling for the child. isRunning() reaps without blocking and
 * caches the wait status; signal() and waitForExit() are built on it. The destructor escalates
 * from SIGTERM to SIGKILL.
 */
#include "support/SpawnedProcess.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tandrel::test
{
SpawnedProcess::SpawnedProcess(const Options& options) : outputFile(options.output)
{
    std::map<std::string, std::string> variables;
    // Each entry is split at its first "="; entries without one are dropped.
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Unsetting happens before the overrides, so a name given in both lists ends up set.
    for (const auto& name : options.unsetEnvironment)
        variables.erase(name);
    for (const auto& [name, value] : options.environment)
        variables[name] = value;

    std::vector<std::string> environmentText;
    for (const auto& [name, value] : variables)
        environmentText.push_back(name + "=" + value);
    std::vector<char*> envp;
    // argv and envp point into environmentText and the copied arguments, which must outlive the
    // posix_spawnp call below.
    for (auto& text : environmentText)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    auto arguments = options.arguments;
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // With no program, this returns without spawning; pid stays -1 and started() is false.
    if (argv.size() < 2)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto outputPath =
        options.output == juce::File() ? std::string("/dev/null") : options.output.getFullPathName().toStdString();
    // The file is opened for appending with mode 0600, so output from successive runs into one
    // file accumulates.
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Descriptor 2 becomes a copy of 1 only after 1 is opened; reversing the order would leave
    // standard error on the test's own descriptor.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.descriptor3 >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.descriptor3, 3);

    // The child starts with the default signal handling, whatever the test process set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // On failure, pid is set to -1, so started() and isRunning() report false.
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

SpawnedProcess::~SpawnedProcess()
{
    if (!isRunning())
        return;
    // SIGTERM first; if the program is still running after 5 seconds, SIGKILL and another 5-second
    // wait for reaping.
    signal(SIGTERM);
    if (!waitForExit(std::chrono::seconds(5)))
    {
        signal(SIGKILL);
        waitForExit(std::chrono::seconds(5));
    }
}

bool SpawnedProcess::isRunning()
{
    // Once reaped, the cached status answers every later call without calling waitpid again.
    if (pid <= 0 || status)
        return false;
    int waitStatus = 0;
    if (::waitpid(pid, &waitStatus, WNOHANG) == pid)
    {
        status = waitStatus;
        return false;
    }
    return true;
}

void SpawnedProcess::signal(int signalNumber)
{
    if (isRunning())
        ::kill(pid, signalNumber);
}

std::optional<int> SpawnedProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status;
}
} // namespace tandrel::test
