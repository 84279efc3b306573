/*
 * Runs the standalone program as a SpawnedProcess whose HOME and state folders lie inside the
 * test's folder, and learns its AirPlay port by scanning its log output. seedSavedState() writes
 * the saved state before start(). Each start() logs to a fresh numbered file, so output() and
 * waitForOutput() see only the current run.
 */
#include "support/StandaloneAppProcess.h"

#include "StandaloneState_generated.h"

#include <flatbuffers/flatbuffers.h>

#include <regex>
#include <thread>

namespace tandrel::test
{
StandaloneAppProcess::StandaloneAppProcess(Options o) : options(std::move(o))
{
    homeFolder().createDirectory();
}

StandaloneAppProcess::~StandaloneAppProcess() = default;

bool StandaloneAppProcess::seedSavedState(const std::string& airplayName) const
{
    // The state is filled through the flatbuffers object API and packed by StandaloneState::Pack.
    StandaloneStateT state;
    state.pluginState = std::make_unique<PluginStateT>();
    state.pluginState->settings = std::make_unique<SettingsT>();
    state.pluginState->settings->airplayName = airplayName;
    state.pluginState->settings->restrictedAccessActive = false;
    state.audioDeviceState = "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                             "audioDeviceRate=\"44100.0\" audioDeviceBufferSize=\"512\"/>";
    // The form the program stores: no file identifier, no size prefix.
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(StandaloneState::Pack(builder, &state));
    // Fails if either creating the parent folder or writing the file fails.
    return savedStateFile().getParentDirectory().createDirectory().wasOk()
           && savedStateFile().replaceWithData(builder.GetBufferPointer(), builder.GetSize());
}

bool StandaloneAppProcess::start(std::chrono::milliseconds timeout)
{
    // Resetting destroys any earlier process, which terminates and reaps it before the new one
    // starts.
    process.reset();
    port = 0;
    // The run counter makes each log file new: output-1.log, output-2.log, and so on.
    outputFile = folder.child("output-" + juce::String(++runs) + ".log");

    SpawnedProcess::Options spawn;
    spawn.arguments = { options.program.getFullPathName().toStdString() };
    spawn.environment = options.environment;
    // HOME, XDG_STATE_HOME and DISPLAY are assigned after copying options.environment, so they
    // override values given there.
    spawn.environment["HOME"] = homeFolder().getFullPathName().toStdString();
    spawn.environment["XDG_STATE_HOME"] = folder.child("state").getFullPathName().toStdString();
    spawn.environment["DISPLAY"] = options.display;
    if (!options.jackServer.empty())
    {
        spawn.environment.insert_or_assign("JACK_DEFAULT_SERVER", options.jackServer);
        spawn.environment.insert_or_assign("JACK_NO_AUDIO_RESERVATION", std::string("1"));
    }
    spawn.output = outputFile;
    process = std::make_unique<SpawnedProcess>(spawn);

    const std::regex bound("AirPlay server bound to port: ([0-9]+)");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls the log every 20 ms until the port line appears; returns false if the program exits
    // first or the time-out passes.
    while (process->isRunning() && std::chrono::steady_clock::now() < deadline)
    {
        std::smatch match;
        const auto text = output().toStdString();
        if (std::regex_search(text, match, bound))
        {
            // The first match in this run's log gives the port.
            port = static_cast<unsigned short>(std::stoi(match[1].str()));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::optional<int> StandaloneAppProcess::quit(int signalNumber, std::chrono::milliseconds timeout)
{
    // Without a started process there is no status to return.
    if (process == nullptr)
        return std::nullopt;
    process->signal(signalNumber);
    return process->waitForExit(timeout);
}

bool StandaloneAppProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Checks at least once, so a zero time-out still finds output that is already there.
    for (;;)
    {
        if (output().contains(juce::String(text)))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

juce::String StandaloneAppProcess::output() const
{
    return outputFile.loadFileAsString();
}
} // namespace tandrel::test
