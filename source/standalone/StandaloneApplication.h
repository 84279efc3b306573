#pragma once

#include "gui/views/IApplicationContext.h"
#include "plugin/PluginProcessor.h"
#include "standalone/MainWindow.h"
#include "standalone/QuitSignalWatcher.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <memory>

/** The system as a desktop application of its own: one processor played through the
    computer's audio device, its editor in a `MainWindow`, and the settings, the device
    set-up and the window's place kept in the saved-state file between runs.

    Everything here runs on the message thread but the audio callback, which reaches the
    processor through the player. */
class StandaloneApplication : public juce::JUCEApplication, public IApplicationContext
{
public:
    /** What tests replace; the defaults are the product's. */
    struct Options
    {
        AirplayServer::Settings serverSettings;
        /** Adds the audio device types the device manager offers; empty: the framework's
            (on Linux ALSA and JACK). */
        std::function<void(juce::AudioDeviceManager&)> addDeviceTypes;
    };

    static constexpr const char* destroySavedStateVariable = "TANDREL_DESTROY_STANDALONE_SAVED_STATE";
    static constexpr int defaultInputChannels = 0;
    static constexpr int defaultOutputChannels = 2;

    StandaloneApplication();
    explicit StandaloneApplication(Options options);
    ~StandaloneApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;

    juce::AudioDeviceManager* getAudioDeviceManager() override { return &deviceManager; }

    /** Reads, verifies and applies the saved state: the settings, the device set-up and
        the window's place. True when the state was applied without a device error. */
    bool loadStateFromFile(const juce::File& file);
    /** Writes the settings, the device set-up and the window's place to the file. */
    void saveStateToFile(const juce::File& file);

    PluginProcessor& getProcessor() noexcept { return processor; }
    MainWindow* getMainWindow() noexcept { return mainWindow.get(); }

private:
    void openDefaultDevices();
    /** Logs why no audio device is open, if none is; true when it logged. */
    bool reportClosedDevice(const juce::String& error);
    void hideApplication();

    PluginProcessor processor;
    juce::AudioProcessorPlayer player { false };
    juce::AudioDeviceManager deviceManager;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<QuitSignalWatcher> quitSignalWatcher;

    JUCE_DECLARE_NON_COPYABLE(StandaloneApplication)
};
