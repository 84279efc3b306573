#include "gui/views/MainView.h"

#include "gui/components/Palette.h"

MainView::MainView(IAirplayServer& server, IApplicationContext& applicationContext, IPluginContext& pluginContext)
    : contentView(server, applicationContext, pluginContext)
{
    setLookAndFeel(&lookAndFeel);
    addAndMakeVisible(contentView);
}

MainView::~MainView()
{
    // No component may outlive the look and feel it draws with.
    setLookAndFeel(nullptr);
}

void MainView::paint(juce::Graphics& g)
{
    g.fillAll(Palette::background);
}

void MainView::resized()
{
    contentView.setBounds(getLocalBounds());
}
