#include "plugin/PluginProcessor.h"

#include "network/MessageThreadGate.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginStateCodec.h"
#include "qsl-common-cpp/juce/plugins/PluginInstance.h"
#include "qsl-common-cpp/logging/Log.h"
#include "qsl-common-cpp/logging/LoggingSetup.h"

namespace
{
qsl::LoggingSetup& processLoggingSetup()
{
    // The first processor of the process sets logging up before anything else logs; it
    // outlives every processor.
    return qsl::LoggingSetup::getInstance();
}
} // namespace

PluginProcessor::PluginProcessor() : PluginProcessor(AirplayServer::Settings {})
{
}

PluginProcessor::PluginProcessor(AirplayServer::Settings serverSettings)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      loggingSetup(processLoggingSetup()),
      airplayServer(std::move(serverSettings))
{
    qsl::registerPluginInstance();
    // The reporter goes before the server: its last report cannot reach a server that has gone.
    overloadReporter.alsoReport([this] { airplayServer.reportStreamTrouble(); });

    // The server starts on the message thread once the host (or the standalone application)
    // has had the chance to restore the settings it advertises.
    juce::MessageManager::callAsync([processor = juce::WeakReference<PluginProcessor>(this)] {
        MessageThreadGate::openOnMessageThread(); // the framework may have been started anew
        if (auto* p = processor.get())
            p->startServer();
    });
}

void PluginProcessor::MessageThreadExclusion::acquireIfOffTheMessageThread()
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && !juce::MessageManager::existsAndIsCurrentThread())
        lock.emplace();
}

PluginProcessor::~PluginProcessor()
{
    messageThreadExclusion.acquireIfOffTheMessageThread();
    qsl::unregisterPluginInstance();
    masterReference.clear();
}

void PluginProcessor::startServer()
{
    if (airplayServer.isRunning())
        return;
    // A host that restored the state from a thread of its own before the start had run
    // wants the receiver to come up with it, not with the defaults.
    applyPendingRestore();
    airplayServer.start();
    overloadReporter.startReporting();
}

const juce::String PluginProcessor::getName() const
{
    return AirplayServer::defaultAirplayName;
}

void PluginProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const auto blockSize = juce::jmax(1, maximumExpectedSamplesPerBlock);
    airplayServer.prepareToPlay(blockSize, sampleRate);
    if (mixBuffer.getNumChannels() != 2 || mixBuffer.getNumSamples() != blockSize)
        mixBuffer.setSize(2, blockSize);
    meterSource.prepare(blockSize, getTotalNumOutputChannels(), sampleRate);
    loadMeasurer.reset(sampleRate, blockSize);
}

void PluginProcessor::releaseResources()
{
    airplayServer.releaseResources();
    mixBuffer.clear();
}

void PluginProcessor::mixInto(juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    airplayServer.getNextAudioBlock(juce::AudioSourceChannelInfo(&mixBuffer, 0, numSamples));
    const auto channels = juce::jmin(buffer.getNumChannels(), mixBuffer.getNumChannels());
    for (int channel = 0; channel < channels; ++channel)
        buffer.addFrom(channel, startSample, mixBuffer, channel, 0, numSamples);
}

void PluginProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto numSamples = buffer.getNumSamples();
    // A block without samples has no real-time budget: timing it would poison the load
    // figure for good.
    if (numSamples <= 0)
        return;

    {
        juce::AudioProcessLoadMeasurer::ScopedTimer timer(loadMeasurer, numSamples);
        juce::ScopedNoDenormals noDenormals;

        for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
            buffer.clear(channel, 0, numSamples);

        // A host may pass a longer block than it prepared for: mix it in pieces that fit.
        const auto capacity = mixBuffer.getNumSamples();
        if (capacity > 0)
            for (int start = 0; start < numSamples; start += capacity)
                mixInto(buffer, start, juce::jmin(capacity, numSamples - start));

        meterSource.process(buffer);
    }

    overloadReporter.blockLoad(loadMeasurer.getLoadAsPercentage());
}

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return createEditor(defaultApplicationContext);
}

juce::AudioProcessorEditor* PluginProcessor::createEditor(IApplicationContext& applicationContext)
{
    return new PluginEditor(*this, airplayServer, applicationContext, *this);
}

bool PluginProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::stereo() && layouts.getMainInputChannelSet() == output;
}

std::unique_ptr<PluginStateT> PluginProcessor::createPluginState() const
{
    auto state = std::make_unique<PluginStateT>();
    state->settings = airplayServer.createSettings();
    return state;
}

void PluginProcessor::applyPluginState(const PluginStateT& state)
{
    const juce::ScopedValueSetter<bool> restoring(applyingRestoredState, true);
    settingsMirror.restore(state.settings.get());
    airplayServer.applySettings(state.settings.get());
}

void PluginProcessor::reportSettingsChanged()
{
    // The settings are no parameters, so a host learns only from this notice that its
    // project needs saving; without it, quitting the host loses the change.
    if (!applyingRestoredState)
        updateHostDisplay(ChangeDetails {}.withNonParameterStateChanged(true));
}

void PluginProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // Hosts save from threads of their own: the mirror is what any thread may read.
    PluginStateT state;
    state.settings = std::make_unique<SettingsT>(settingsMirror.get());
    const auto bytes = PluginStateCodec::encode(state);
    destData.replaceAll(bytes.data(), bytes.size());
}

void PluginProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    auto state = sizeInBytes > 0 ? PluginStateCodec::decode(data, (size_t) sizeInBytes) : nullptr;
    if (state == nullptr)
    {
        LOG_WARN("Data verification failed.");
        return;
    }

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        takePendingRestore(); // superseded
        applyPluginState(*state);
        return;
    }

    // The server's settings belong to the message thread; a save that comes before the
    // posted call runs already sees the restored values, and a server start that comes
    // before it starts with them.
    settingsMirror.restore(state->settings.get());
    {
        const std::lock_guard lock(pendingRestoreLock);
        pendingRestore = std::move(state);
    }
    juce::MessageManager::callAsync([processor = juce::WeakReference<PluginProcessor>(this)] {
        MessageThreadGate::openOnMessageThread(); // the framework may have been started anew
        if (auto* p = processor.get())
            p->applyPendingRestore();
    });
}

std::unique_ptr<PluginStateT> PluginProcessor::takePendingRestore()
{
    const std::lock_guard lock(pendingRestoreLock);
    return std::move(pendingRestore);
}

void PluginProcessor::applyPendingRestore()
{
    if (const auto restored = takePendingRestore())
        applyPluginState(*restored);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluginProcessor();
}
