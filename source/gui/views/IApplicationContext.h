#pragma once

namespace juce
{
class AudioDeviceManager;
}

/** What the editor may ask of the application that hosts the processor. This base is the
    context inside a plug-in host, which has no device manager to show; the standalone
    application derives from it and returns its own. Never deleted through this type. */
class IApplicationContext
{
public:
    virtual juce::AudioDeviceManager* getAudioDeviceManager() { return nullptr; }
};

/** The context of an editor that a plug-in host asks for. */
inline constinit IApplicationContext defaultApplicationContext {};
