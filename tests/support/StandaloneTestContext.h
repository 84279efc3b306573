#pragma once

#include "gui/views/IApplicationContext.h"
#include "support/FakeAudioDeviceType.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <vector>

namespace tandrel::test
{
/** The standalone application's context for a view test: a device manager whose only
    device type is a `FakeAudioDeviceType` (eight-channel "Speakers" unless told otherwise),
    so the machine's own audio is never touched. Outlives the views made with it. */
class StandaloneTestContext : public IApplicationContext
{
public:
    explicit StandaloneTestContext(const std::vector<FakeAudioDeviceType::Device>& devices = { { "Speakers", 8 } })
    {
        manager.addAudioDeviceType(std::make_unique<FakeAudioDeviceType>("ALSA", devices));
    }

    juce::AudioDeviceManager* getAudioDeviceManager() override { return &manager; }

    juce::AudioDeviceManager manager;
};
} // namespace tandrel::test
