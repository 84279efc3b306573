#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The standalone application's window: a native title bar with minimise, maximise and
    close, the processor's editor as its content, resizable from 666 by 318 up to 10,000 by
    10,000 pixels, first centred on the screen. Its close button calls `onClose` and
    nothing else; outside macOS, Ctrl+Q asks the application to quit. Message thread. */
class MainWindow : public juce::DocumentWindow
{
public:
    static constexpr int minimumWidth = 666;
    static constexpr int minimumHeight = 318;
    static constexpr int maximumSize = 10'000;

    MainWindow(const juce::String& name, juce::Component* ownedContent);
    ~MainWindow() override;

    void closeButtonPressed() override;
    bool keyPressed(const juce::KeyPress& key) override;

    std::function<void()> onClose;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
};
