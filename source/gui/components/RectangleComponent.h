#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A plain filled area (separator line, dimming overlay). The owner sets `colour` and repaints. */
class RectangleComponent : public juce::Component
{
public:
    juce::Colour colour { juce::Colours::transparentBlack };

    void paint(juce::Graphics& g) override
    {
        if (!colour.isTransparent())
            g.fillAll(colour);
    }
};
