#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class IAirplayServer;
class IApplicationContext;
class IPluginContext;
class PluginProcessor;

/** The processor's window: a fixed 960 x 594 pixels on the background colour. It keeps
    what the views will need: the server, the application's context (its device manager,
    none in a plug-in host) and the plug-in's context (the bug report). */
class PluginEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int width = 960;
    static constexpr int height = 594;

    PluginEditor(PluginProcessor& processor, IAirplayServer& server, IApplicationContext& applicationContext,
                 IPluginContext& pluginContext);
    ~PluginEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override {}

    IAirplayServer& getAirplayServer() noexcept { return server; }
    IApplicationContext& getApplicationContext() noexcept { return applicationContext; }
    IPluginContext& getPluginContext() noexcept { return pluginContext; }

private:
    IAirplayServer& server;
    IApplicationContext& applicationContext;
    IPluginContext& pluginContext;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditor)
};
