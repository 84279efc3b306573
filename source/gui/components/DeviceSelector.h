#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

/** The audio output device of the standalone application, and optionally which of its
    output channels carry the stereo mix. It works directly on the device manager: one box
    lists every output device of every device type, and each further box chooses one output
    channel. A choice changes the device manager at once; the lists follow the manager's
    change messages. Message thread only.

    Controls: "cmbDevice", and "cmbOutputChannel1", "cmbOutputChannel2", ... */
class DeviceSelector : public juce::Component, public juce::ChangeListener
{
public:
    /** Fills the lists at once: registers with the manager and makes it send its change
        message synchronously (to every listener it has). */
    DeviceSelector(juce::AudioDeviceManager& deviceManager, int numChannelSelectors);
    ~DeviceSelector() override;

    /** The channels that the output channel boxes take after box `changedSelector` (from 0)
        was changed, in ascending order: the changed box keeps its choice, the others are
        pulled next to it when they lie on the wrong side of it, the set is filled up to
        `selectorCount` channels above its highest, and shifted down so that it ends below
        max(`channelCount`, `selectorCount`). `chosen` holds the chosen channel of each box
        that has one, in box order. With nothing chosen the set starts at channel 0. */
    static std::vector<int> arrangeOutputChannels(const std::vector<int>& chosen, int selectorCount,
                                                  int channelCount, int changedSelector);

    /** Refills the lists from the device manager; other sources are ignored. */
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void resized() override;

private:
    void refill();
    void deviceChosen();
    void outputChannelChosen(int selector);

    juce::AudioDeviceManager& deviceManager;
    juce::ComboBox deviceComboBox;
    juce::OwnedArray<juce::ComboBox> outputChannelComboBoxes;
    /** (device type name, device name) of each item of the device box, in item order. */
    std::vector<std::pair<juce::String, juce::String>> devices;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DeviceSelector)
};
