#include "standalone/MainWindow.h"

MainWindow::MainWindow(const juce::String& name, juce::Component* ownedContent)
    : juce::DocumentWindow(name,
                           juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                               juce::ResizableWindow::backgroundColourId),
                           juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar(true);
    setContentOwned(ownedContent, true);
    setResizable(true, true);
    centreWithSize(getWidth(), getHeight());
    setResizeLimits(minimumWidth, minimumHeight, maximumSize, maximumSize);
}

MainWindow::~MainWindow() = default;

void MainWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}

bool MainWindow::keyPressed(const juce::KeyPress& key)
{
#if !JUCE_MAC
    // macOS quits from the application menu; elsewhere the window offers the same key.
    if (key == juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0))
    {
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->systemRequestedQuit();
        return true;
    }
#endif
    return juce::DocumentWindow::keyPressed(key);
}
