#include "plugin/PluginEditor.h"

#include "gui/components/Palette.h"
#include "plugin/PluginProcessor.h"

PluginEditor::PluginEditor(PluginProcessor& processor, IAirplayServer& airplayServer,
                           IApplicationContext& context, IPluginContext& plugin)
    : juce::AudioProcessorEditor(processor), server(airplayServer), applicationContext(context), pluginContext(plugin)
{
    setSize(width, height);
}

PluginEditor::~PluginEditor() = default;

void PluginEditor::paint(juce::Graphics& g)
{
    g.fillAll(Palette::background);
}
