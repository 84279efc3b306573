#pragma once

#include "airplay/AirplayServer.h"
#include "audio/MeterSource.h"
#include "diagnostics/BugReport.h"
#include "gui/views/IApplicationContext.h"
#include "gui/views/IPluginContext.h"
#include "plugin/IPluginProcessor.h"
#include "plugin/OverloadReporter.h"
#include "plugin/ServerSettingsMirror.h"

#include "PluginState_generated.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <mutex>
#include <optional>

namespace qsl
{
class LoggingSetup;
}

/** The system's audio processor: it owns the AirPlay receiver, adds the mix of every sender
    to its stereo output, meters that output, watches its own load, and saves and restores
    the receiver's settings as the plug-in state.

    The host constructs and destroys it on the message thread; the receiver starts there
    once construction is over, so settings restored before that, on any thread, are
    advertised first. */
class PluginProcessor : public juce::AudioProcessor, public IPluginProcessor, public IPluginContext
{
public:
    PluginProcessor();
    /** With the receiver's collaborators replaced, so that tests never advertise on the
        machine's network. */
    explicit PluginProcessor(AirplayServer::Settings serverSettings);
    ~PluginProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    /** The standalone application's editor, with its own context. The caller owns it. */
    juce::AudioProcessorEditor* createEditor(IApplicationContext& applicationContext);

    /** The single program's name until a host renames it. Hosts list it: the LV2 bundle's
        preset is labelled with it, and an empty label shows as a nameless preset. */
    static constexpr const char* defaultProgramName = "Default";

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return programName; }
    void changeProgramName(int, const juce::String& newName) override { programName = newName; }

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    /** The receiver's settings as a plug-in state, and back. Message thread. */
    std::unique_ptr<PluginStateT> createPluginState() const;
    void applyPluginState(const PluginStateT& state);

    IMeterSource& getMeterSource() override { return meterSource; }
    BugReport& getBugReport() override { return bugReport; }

    /** The receiver; the editor reaches it as `IAirplayServer`. */
    AirplayServer& getAirplayServer() noexcept { return airplayServer; }

    /** The smoothed share of each block's real-time budget that processing took. */
    double getLoadPercentage() const { return loadMeasurer.getLoadAsPercentage(); }

    /** For tests: the mix buffer's storage, to tell whether a prepare reallocated it. */
    const float* getMixBufferStorage() const noexcept { return mixBuffer.getReadPointer(0); }
    int getMixBufferCapacity() const noexcept { return mixBuffer.getNumSamples(); }

private:
    void startServer();
    std::unique_ptr<PluginStateT> takePendingRestore();
    /** Applies the state a host thread restored last, unless that was applied already. */
    void applyPendingRestore();
    void mixInto(juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;
    /** Tells the host that the settings it saved last are not the current ones any more. */
    void reportSettingsChanged();

    /** Held from the start of destruction until the last member is gone when a host
        destroys the processor off the message thread (plug-in wrappers on Linux run a
        message thread of their own): the deferred start and the timers run there and must
        not meet a half-destroyed processor. */
    struct MessageThreadExclusion
    {
        void acquireIfOffTheMessageThread();
        std::optional<juce::MessageManagerLock> lock;
    };

    MessageThreadExclusion messageThreadExclusion;
    qsl::LoggingSetup& loggingSetup;
    juce::String programName { defaultProgramName };
    AirplayServer airplayServer;
    MeterSource meterSource;
    juce::AudioBuffer<float> mixBuffer;
    juce::AudioProcessLoadMeasurer loadMeasurer;
    OverloadReporter overloadReporter;
    /** True while a restored state reaches the server (message thread): the host holds
        that state already, so the server's notifications are no news to it. */
    bool applyingRestoredState = false;
    ServerSettingsMirror settingsMirror { airplayServer, [this] { reportSettingsChanged(); } };
    BugReport bugReport;
    /** The state a host restored off the message thread, until the message thread applies it. */
    std::mutex pendingRestoreLock;
    std::unique_ptr<PluginStateT> pendingRestore;

    JUCE_DECLARE_WEAK_REFERENCEABLE(PluginProcessor)
    JUCE_DECLARE_NON_COPYABLE(PluginProcessor)
};
