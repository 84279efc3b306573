#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <vector>

namespace tandrel::test
{
/** A device type of the test's own, for a `juce::AudioDeviceManager` (add it with
    `addAudioDeviceType` before anything asks the manager for its types, so that the
    machine's own types are never created): output-only devices with a chosen number of
    channels ("Output 1", ...) that open without hardware and run no audio thread. A
    device can be made to fail to open, also after it was opened once. */
class FakeAudioDeviceType : public juce::AudioIODeviceType
{
public:
    struct Device
    {
        juce::String name;
        int numOutputChannels = 2;
        /** Not empty: every later open of the device fails with this text. */
        juce::String openError {};
        /** Opens tried, failed ones included. */
        int openAttempts = 0;
    };

    FakeAudioDeviceType(const juce::String& typeName, const std::vector<Device>& devices);

    /** The device of that name, to change or read while the manager uses it. */
    Device& device(const juce::String& name);

    /** Opens that device with its first two outputs through the manager, as the user's
        choice; returns the manager's error text. The manager waits 1.5 s when it changes
        the device type while a device is open: tests open devices of one type, or close
        the open one first. */
    static juce::String open(juce::AudioDeviceManager& manager, const juce::String& typeName,
                             const juce::String& deviceName);

    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames = false) const override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;

private:
    // Shared with the devices made, which may outlive the type inside the manager.
    std::vector<std::shared_ptr<Device>> devices;
};
} // namespace tandrel::test
