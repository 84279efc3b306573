#pragma once

#include <juce_graphics/juce_graphics.h>

/** The interface's fixed colours (all opaque). Plain constants, the same wherever included. */
namespace Palette
{
inline const juce::Colour background { 0xff272c30 };
inline const juce::Colour rowBackground { 0xff33383c };
inline const juce::Colour rowPanel { 0xff2f3235 };
inline const juce::Colour albumCoverBackground { 0xff303539 };
inline const juce::Colour separator { 0xff525659 };
inline const juce::Colour comboBoxBackground { 0xff2d3137 };
inline const juce::Colour comboBoxOutline { 0xff151a1d };
inline const juce::Colour text { 0xffffffff };
inline const juce::Colour buttonTextDisabled { 0xff3d3d3d };
inline const juce::Colour accent { 0xffd12766 };
inline const juce::Colour error { 0xffb71c1c };
inline const juce::Colour warning { 0xffcb5a15 };
inline const juce::Colour disabled { 0xff5b5b5b };
inline const juce::Colour sliderTrack { 0xff585b5d };
inline const juce::Colour popupBackground { 0xff33373c };
inline const juce::Colour inputBackground { 0xff141517 };
// Same value as comboBoxBackground; kept apart because the two are changed for different reasons.
inline const juce::Colour controlFill { 0xff2d3137 };
} // namespace Palette
