/*
 * Keeps two sets of limits. The base class holds the client-area limits widened by the frame,
 * which the framework reads, while checkBounds clamps bounds against the unwidened limits.
 */
#include "standalone/ClientAreaConstrainer.h"

ClientAreaConstrainer::ClientAreaConstrainer(int minWidth, int minHeight, int maxWidth, int maxHeight)
    : minimumWidth(minWidth), minimumHeight(minHeight), maximumWidth(maxWidth), maximumHeight(maxHeight)
{
    setSizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);
}

void ClientAreaConstrainer::setFrame(const juce::BorderSize<int>& newFrame)
{
    frame = newFrame;
    // For example, 400×300 minimums with a 10-pixel frame on every side become 420×320, so a
    // window manager that removes the frame again leaves 400×300.
    setSizeLimits(minimumWidth + frame.getLeftAndRight(), minimumHeight + frame.getTopAndBottom(),
                  maximumWidth + frame.getLeftAndRight(), maximumHeight + frame.getTopAndBottom());
}

void ClientAreaConstrainer::checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                                        const juce::Rectangle<int>& limits, bool isStretchingTop,
                                        bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight)
{
    // A fresh constrainer on each call copies the on-screen amounts and aspect ratio but not the
    // widened limits.
    juce::ComponentBoundsConstrainer clientArea;
    clientArea.setSizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    clientArea.setMinimumOnscreenAmounts(getMinimumWhenOffTheTop(), getMinimumWhenOffTheLeft(),
                                         getMinimumWhenOffTheBottom(), getMinimumWhenOffTheRight());
    clientArea.setFixedAspectRatio(getFixedAspectRatio());
    clientArea.checkBounds(bounds, previousBounds, limits, isStretchingTop, isStretchingLeft, isStretchingBottom,
                           isStretchingRight);
}
