#pragma once

#include "gui/components/MessageContainer.h"

#include <juce_audio_processors/juce_audio_processors.h>

class IAirplayServer;
class IApplicationContext;
class IPluginContext;
class PluginProcessor;

/** The processor's window, a fixed 960 x 594 pixels. Its only child is the message
    container, which shows transient messages over the main view.

    It is also a command target with four commands that show a test message of each type,
    and a menu-bar model with one menu, "Developer", that lists them. Nothing installs the
    model as a menu bar and no key is bound to the commands: they are reached by invoking
    them through `getCommandManager()`. */
class PluginEditor : public juce::AudioProcessorEditor,
                     public juce::ApplicationCommandTarget,
                     public juce::MenuBarModel
{
public:
    static constexpr int width = 960;
    static constexpr int height = 594;

    enum CommandIds : juce::CommandID
    {
        showOkMessage = 1,
        showInfoMessage = 2,
        showWarningMessage = 3,
        showErrorMessage = 4
    };

    PluginEditor(PluginProcessor& processor, IAirplayServer& server, IApplicationContext& applicationContext,
                 IPluginContext& pluginContext);
    ~PluginEditor() override;

    IAirplayServer& getAirplayServer() noexcept { return server; }
    IApplicationContext& getApplicationContext() noexcept { return applicationContext; }
    IPluginContext& getPluginContext() noexcept { return pluginContext; }
    juce::ApplicationCommandManager& getCommandManager() noexcept { return commandManager; }
    MessageContainer& getMessageContainer() noexcept { return messageContainer; }

    void paint(juce::Graphics&) override {}
    void resized() override;

    // juce::ApplicationCommandTarget
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;

    // juce::MenuBarModel
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected(int, int) override {}

private:
    IAirplayServer& server;
    IApplicationContext& applicationContext;
    IPluginContext& pluginContext;

    juce::ApplicationCommandManager commandManager;
    MessageContainer messageContainer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditor)
};
