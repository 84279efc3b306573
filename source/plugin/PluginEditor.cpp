/*
 * Builds the fixed-size editor around a message container holding the main view, and drives four
 * test-message commands from one table. The command manager has this editor as its first target,
 * so invoking an id reaches perform. perform looks the row up and shows a message of that row's
 * type, and the menu model lists the same rows.
 */
#include "plugin/PluginEditor.h"

#include "gui/views/MainView.h"
#include "plugin/PluginProcessor.h"

#include <array>

namespace
{
constexpr const char* developerMenuName = "Developer";

struct TestMessageCommand
{
    juce::CommandID id;
    const char* name;
    const char* description;
    MessageComponent::Type type;
    const char* title;
};

// Each row serves getAllCommands, getCommandInfo, perform and the menu; a new command needs a row
// here and an id in CommandIds.
constexpr std::array<TestMessageCommand, 4> testMessageCommands { {
    { PluginEditor::showOkMessage, "Ok message", "Show ok test message", MessageComponent::ok, "Ok test message" },
    { PluginEditor::showInfoMessage, "Info message", "Show info test message", MessageComponent::info,
      "Info test message" },
    { PluginEditor::showWarningMessage, "Warning message", "Show warning test message", MessageComponent::warning,
      "Warning test message" },
    { PluginEditor::showErrorMessage, "Error message", "Show error test message", MessageComponent::error,
      "Error test message" },
} };

// Null for ids not in the table, so perform returns false and getCommandInfo leaves the info
// unset.
const TestMessageCommand* findTestMessageCommand(juce::CommandID id)
{
    for (const auto& command : testMessageCommands)
        if (command.id == id)
            return &command;
    return nullptr;
}
} // namespace

PluginEditor::PluginEditor(PluginProcessor& processor, IAirplayServer& airplayServer, IApplicationContext& context,
                           IPluginContext& plugin)
    : juce::AudioProcessorEditor(processor), server(airplayServer), applicationContext(context), pluginContext(plugin)
{
    setResizable(false, false);
    setSize(width, height);

    messageContainer.setContent(std::make_unique<MainView>(server, applicationContext, pluginContext));
    addAndMakeVisible(messageContainer);

    // Registration calls getAllCommands and getCommandInfo on this editor, so the table must be
    // complete by now.
    commandManager.registerAllCommandsForTarget(this);
    commandManager.setFirstCommandTarget(this);
    // Makes the menu-bar model follow changes to the manager's commands.
    setApplicationCommandManagerToWatch(&commandManager);
}

PluginEditor::~PluginEditor()
{
    // The model stops watching before the manager, a member, is destroyed.
    setApplicationCommandManagerToWatch(nullptr);
    // The view tree goes before the command manager, which still names this editor.
    messageContainer.setContent(nullptr);
    commandManager.setFirstCommandTarget(nullptr);
}

void PluginEditor::resized()
{
    messageContainer.setBounds(getLocalBounds());
}

juce::ApplicationCommandTarget* PluginEditor::getNextCommandTarget()
{
    // The chain continues to the nearest parent component that is a command target, or ends if
    // there is none.
    return findFirstTargetParentComponent();
}

void PluginEditor::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    for (const auto& command : testMessageCommands)
        commands.add(command.id);
}

void PluginEditor::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (const auto* command = findTestMessageCommand(commandID))
        result.setInfo(command->name, command->description, "Test messages", 0);
}

bool PluginEditor::perform(const InvocationInfo& info)
{
    const auto* command = findTestMessageCommand(info.commandID);
    if (command == nullptr)
        return false;

    // The result callback ignores the user's choice; the button reads Ok.
    messageContainer.addMessageComponent(command->type, command->title, "Ok", -1, [](MessageComponent::Result) {});
    return true;
}

juce::StringArray PluginEditor::getMenuBarNames()
{
    return { developerMenuName };
}

juce::PopupMenu PluginEditor::getMenuForIndex(int, const juce::String& menuName)
{
    juce::PopupMenu menu;
    // Any other menu name gets an empty menu.
    if (menuName == developerMenuName)
        for (const auto& command : testMessageCommands)
            menu.addCommandItem(&commandManager, command.id);
    return menu;
}
