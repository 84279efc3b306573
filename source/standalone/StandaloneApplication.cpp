/*
 * Runs the processor as a desktop application. initialise opens the window, connects the processor
 * to the audio device through the player, then applies the saved state or, failing that, opens the
 * default devices; shutdown writes the state back. Loading and saving share one verified
 * flat-buffer record that holds the plugin state, the device manager's XML and the window
 * placement. Device trouble is logged on a single line through reportClosedDevice.
 */
#include "standalone/StandaloneApplication.h"

#include "plugin/VerifiedFlatBuffer.h"
#include "standalone/SavedStateFile.h"

#include "qsl-common-cpp/BuildInfo.h"
#include "qsl-common-cpp/logging/Log.h"
#include "qsl-common-cpp/system/LegacyFolder.h"

#include "StandaloneState_generated.h"

#include <cstdlib>

namespace
{
/** The framework's device errors span several lines; a log line keeps them on one. */
std::string describeDeviceError(const juce::String& error)
{
    // reportClosedDevice passes an empty error when initialisation reported success yet no device
    // is open.
    if (error.isEmpty())
        return "no audio output device was found";
    // For example, "Error A\nDetail B\n" becomes "Error A Detail B".
    return juce::StringArray::fromLines(error.trim()).joinIntoString(" ").toStdString();
}
} // namespace

// Delegates with default Options: default server settings and no device-type hook.
StandaloneApplication::StandaloneApplication() : StandaloneApplication(Options {})
{
}

StandaloneApplication::StandaloneApplication(Options options) : processor(std::move(options.serverSettings))
{
    // Device types are added before any initialise call, so the first device scan already offers
    // them.
    if (options.addDeviceTypes)
        options.addDeviceTypes(deviceManager);
}

StandaloneApplication::~StandaloneApplication() = default;

const juce::String StandaloneApplication::getApplicationName()
{
    return qsl::build_info::productName;
}

const juce::String StandaloneApplication::getApplicationVersion()
{
    return qsl::build_info::versionString;
}

void StandaloneApplication::initialise(const juce::String&)
{
#if JUCE_LINUX || JUCE_BSD
    // SIGINT and SIGTERM end the application through shutdown, which saves the state.
    quitSignalWatcher = std::make_unique<QuitSignalWatcher>([this] { systemRequestedQuit(); });
#endif

#if JUCE_MAC
    // On macOS, removes a legacy folder from the user's application-data directory.
    qsl::removeLegacyFolder(
        juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Vantorel_Audio"));
#endif

    // The window must exist before the state loads, because loadStateFromFile restores its
    // placement only when mainWindow is set.
    auto window = std::make_unique<MainWindow>(getApplicationName(), processor.createEditor(*this));
    // Closing the window hides or minimises the application; it does not quit.
    window->onClose = [this] { hideApplication(); };
    window->setVisible(true);
    mainWindow = std::move(window);

    // The processor is set before the player becomes an audio callback, so the first callback
    // already has something to play.
    player.setProcessor(&processor);
    deviceManager.addAudioCallback(&player);

    const auto& file = getSavedStateFile();
    if (std::getenv(destroySavedStateVariable) != nullptr) // set counts, even when empty
    {
        // Deleted before the existence check below, so this run starts from the default devices
        // and settings.
        file.deleteFile();
        LOG_WARN("Deleted saved state file because TANDREL_DESTROY_STANDALONE_SAVED_STATE is set");
    }

    // A missing, unverifiable or device-failing state falls through to the default devices. A
    // verified state that failed only on its devices has still applied its plugin state and window
    // placement.
    if (file.existsAsFile() && loadStateFromFile(file))
        return;
    openDefaultDevices();
}

void StandaloneApplication::shutdown()
{
#if JUCE_MAC
    juce::MenuBarModel::setMacMainMenu(nullptr);
#endif
    // Runs on every shutdown, including those started by a quit signal, and overwrites a file that
    // failed verification.
    saveStateToFile(getSavedStateFile());
}

void StandaloneApplication::hideApplication()
{
#if JUCE_MAC
    juce::Process::hide();
#else
    // The framework's hide does nothing here: the window goes to the task bar instead, and
    // the receiver keeps running.
    if (mainWindow != nullptr)
        mainWindow->setMinimised(true);
#endif
}

void StandaloneApplication::openDefaultDevices()
{
    // initialiseWithDefaultDevices returns an error text, which is empty on success.
    reportClosedDevice(deviceManager.initialiseWithDefaultDevices(defaultInputChannels, defaultOutputChannels));
}

bool StandaloneApplication::reportClosedDevice(const juce::String& error)
{
    // Both checks are needed: an empty error alone does not prove that a device is open.
    if (error.isEmpty() && deviceManager.getCurrentAudioDevice() != nullptr)
        return false;
    LOG_WARN("No audio device is open, the receiver runs without audio output: {}", describeDeviceError(error));
    return true;
}

bool StandaloneApplication::loadStateFromFile(const juce::File& file)
{
    if (!file.existsAsFile())
    {
        LOG_ERROR("File \"{}\" does not exist (as file)", file.getFullPathName());
        return false;
    }

    const auto stream = file.createInputStream();
    if (stream == nullptr)
    {
        LOG_ERROR("Failed to open file \"{}\"", file.getFullPathName());
        return false;
    }

    juce::MemoryBlock bytes;
    stream->readIntoMemoryBlock(bytes);
    // unpack gives null for bytes that fail verification; an empty file also lands here.
    const auto state = verified_flatbuffer::unpack<StandaloneState>(bytes.getData(), bytes.getSize());
    if (state == nullptr)
    {
        // The defaults take over and shutdown writes a new file over this one.
        LOG_WARN("Saved state file \"{}\" failed verification and is ignored", file.getFullPathName());
        return false;
    }

    LOG_INFO("Loading state from: {}", file.getFullPathName());

    // The plugin state is optional in the record; without it the processor keeps its current
    // settings.
    if (state->pluginState != nullptr)
        processor.applyPluginState(*state->pluginState);

    // An empty device string gives null, and initialise with null XML opens the default devices.
    const auto savedDevices = state->audioDeviceState.empty()
                                  ? nullptr
                                  : juce::parseXML(juce::String::fromUTF8(state->audioDeviceState.c_str()));
    // The final false stops initialise from falling back to a default device itself; the explicit
    // retry below does that instead and logs why.
    auto error = deviceManager.initialise(defaultInputChannels, defaultOutputChannels, savedDevices.get(), false);
    // The retry happens only when saved XML was tried, because with null XML the first call
    // already asked for the defaults.
    if (error.isNotEmpty() && savedDevices != nullptr)
    {
        LOG_WARN("Failed to open the saved audio devices, trying the default ones: {}", describeDeviceError(error));
        error = deviceManager.initialise(defaultInputChannels, defaultOutputChannels, nullptr, false);
    }

    // The placement is restored even after a device error.
    if (mainWindow != nullptr && !state->windowState.empty())
        mainWindow->restorePlacement(juce::String::fromUTF8(state->windowState.c_str()));

    // After a device error the caller tries the default devices once more and says why.
    if (error.isNotEmpty())
        return false;
    // error is empty here, so this logs only when no device is current; the state counts as
    // applied either way.
    reportClosedDevice(error);
    return true;
}

void StandaloneApplication::saveStateToFile(const juce::File& file)
{
    StandaloneStateT state;
    state.pluginState = processor.createPluginState();
    // createStateXml may return null; the device field then stays empty, and the next load opens
    // the default devices.
    if (const auto devices = deviceManager.createStateXml())
        state.audioDeviceState = devices->toString().toStdString();
    if (mainWindow != nullptr)
        state.windowState = mainWindow->getPlacement().toStdString();
    const auto bytes = verified_flatbuffer::pack<StandaloneState>(state);

    // On a first run the application folder may not exist. A failed creation is logged and the
    // write is still attempted, so its own failure is logged too.
    if (const auto folder = file.getParentDirectory(); !folder.isDirectory())
        if (const auto created = folder.createDirectory(); created.failed())
            LOG_ERROR("Creating parent directory failed: {}", created.getErrorMessage());

    if (!file.replaceWithData(bytes.data(), bytes.size()))
        LOG_ERROR("Failed to save state to file: \"{}\"", file.getFullPathName());
}
