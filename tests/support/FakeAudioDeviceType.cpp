/*
 * A device type whose devices are built from Device specs held by shared pointer. Through
 * device(), a test can change a spec (e.g. set openError), and the next open of an already created
 * device sees the change. Devices open at once, keep only the outputs they have, and calling start
 * only calls audioDeviceAboutToStart. Nothing here ever calls an audio callback. The static open
 * drives an AudioDeviceManager the way a user's device choice would.
 */
#include "support/FakeAudioDeviceType.h"

#include <stdexcept>
#include <utility>

namespace tandrel::test
{
namespace
{
class FakeAudioDevice : public juce::AudioIODevice
{
public:
    FakeAudioDevice(const juce::String& typeName, std::shared_ptr<FakeAudioDeviceType::Device> spec)
        : juce::AudioIODevice(spec->name, typeName), spec(std::move(spec))
    {
    }

    // Closing also stops, so a running callback gets audioDeviceStopped before the device goes
    // away.
    ~FakeAudioDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override
    {
        juce::StringArray names;
        // Names are numbered from 1: a two-channel device yields "Output 1" and "Output 2".
        for (int i = 0; i < spec->numOutputChannels; ++i)
            names.add("Output " + juce::String(i + 1));
        return names;
    }

    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256, 512 }; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open(const juce::BigInteger&, const juce::BigInteger& outputs, double rate, int bufferSize) override
    {
        // Reopening closes first, which stops any running callback.
        close();
        // Counted before the error check, so failed opens are counted too.
        ++spec->openAttempts;
        if (spec->openError.isNotEmpty())
            return spec->openError;

        // A device opens the channels it has, whatever else is asked.
        activeOutputs = outputs;
        // Clears every requested bit from numOutputChannels upward. For 2 channels with outputs 0
        // to 3 asked, setRange(2, 4, false) leaves 0 and 1. With no bits asked, getHighestBit is
        // -1, so jmax gives a range of 0 bits.
        activeOutputs.setRange(spec->numOutputChannels, juce::jmax(0, outputs.getHighestBit() + 1), false);
        // Rate and buffer size are taken as asked, not checked against the lists the device
        // reports.
        sampleRate = rate;
        bufferSamples = bufferSize;
        opened = true;
        return {};
    }

    void close() override
    {
        stop();
        opened = false;
        activeOutputs.clear();
    }

    bool isOpen() override { return opened; }

    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        // Starting a closed device, or starting with no callback, does nothing.
        if (!opened || newCallback == nullptr)
            return;
        // The previous callback is stopped first. The new one is stored only after
        // audioDeviceAboutToStart returns, so isPlaying turns true afterwards.
        stop();
        newCallback->audioDeviceAboutToStart(this);
        callback = newCallback;
    }

    void stop() override
    {
        // exchange clears the pointer before audioDeviceStopped runs, so a second stop, such as
        // close after stop, calls nothing.
        if (auto* stopped = std::exchange(callback, nullptr))
            stopped->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return bufferSamples; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    std::shared_ptr<FakeAudioDeviceType::Device> spec;
    juce::BigInteger activeOutputs;
    double sampleRate = 44100.0;
    int bufferSamples = 512;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};
} // namespace

FakeAudioDeviceType::FakeAudioDeviceType(const juce::String& typeName, const std::vector<Device>& specs)
    : juce::AudioIODeviceType(typeName)
{
    // Each spec is copied into its own shared Device; later changes go through device(), not
    // through the vector passed in.
    for (const auto& spec : specs)
        devices.push_back(std::make_shared<Device>(spec));
}

FakeAudioDeviceType::Device& FakeAudioDeviceType::device(const juce::String& name)
{
    for (auto& spec : devices)
        if (spec->name == name)
            return *spec;
    // An unknown name throws instead of returning a reference to nothing.
    throw std::invalid_argument("no fake device named " + name.toStdString());
}

juce::String FakeAudioDeviceType::open(juce::AudioDeviceManager& manager, const juce::String& typeName,
                                       const juce::String& deviceName)
{
    // The second argument treats the type as the user's choice.
    manager.setCurrentAudioDeviceType(typeName, true);
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = deviceName;
    // Turns off the default channel choice and asks for exactly outputs 0 and 1; open() on the
    // device trims these to what it has.
    setup.useDefaultOutputChannels = false;
    setup.outputChannels.clear();
    setup.outputChannels.setRange(0, 2, true);
    // Empty on success; otherwise the manager's error text, which includes a spec's openError.
    return manager.setAudioDeviceSetup(setup, true);
}

juce::StringArray FakeAudioDeviceType::getDeviceNames(bool wantInputNames) const
{
    juce::StringArray names;
    // Output only: asking for input names gives an empty list.
    if (!wantInputNames)
        for (const auto& spec : devices)
            names.add(spec->name);
    return names;
}

int FakeAudioDeviceType::getDefaultDeviceIndex(bool forInput) const
{
    // The first device is the default output; it is -1 for input or when there are no devices.
    return forInput || devices.empty() ? -1 : 0;
}

int FakeAudioDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const
{
    // The index is found by the device's name among the output names.
    return device == nullptr || asInput ? -1 : getDeviceNames(false).indexOf(device->getName());
}

juce::AudioIODevice* FakeAudioDeviceType::createDevice(const juce::String& outputDeviceName, const juce::String&)
{
    for (auto& spec : devices)
        if (spec->name == outputDeviceName)
            return new FakeAudioDevice(getTypeName(), spec);
    return nullptr;
}
} // namespace tandrel::test
