#pragma once

#include "support/IgnoredXErrors.h"

#include <juce_gui_basics/juce_gui_basics.h>

struct _XDisplay;

namespace tandrel::test
{
/** Real pointer events, made by the X server's XTest extension: they reach a window on the
    desktop as a user's moves and clicks do, through the framework's whole event path. The
    first one made before the framework connects to a display starts a virtual display of
    the process's own and makes it $DISPLAY, so that no other test's window can take its
    clicks; made later, it drives the display the framework is on. Drives only a display
    without a window manager when it is made, so that a developer's desktop is never clicked
    on and windows sit exactly where they are put; a test may start a window manager of its
    own there afterwards (`PrivateWindowManager`). Keys are real too: they go to the window
    that has the keyboard. While it exists, X errors are ignored: without a window manager,
    putting a window on the desktop asks for properties that do not exist. */
class XTestPointer
{
public:
    XTestPointer();
    ~XTestPointer();

    XTestPointer(const XTestPointer&) = delete;
    XTestPointer& operator=(const XTestPointer&) = delete;

    /** Empty when usable; otherwise why not (for GTEST_SKIP). */
    juce::String unavailableReason() const { return reason; }

    /** True once the X server shows the component's window (the test pumps until then). */
    bool isViewable(juce::Component& window) const;

    /** Moves the pointer to a point of the component, in its own coordinates. */
    void moveTo(juce::Component& component, juce::Point<int> position);
    void pressLeftButton();
    void releaseLeftButton();
    /** Presses and releases the key of an X key symbol (XK_a, XK_Return, XK_Escape). */
    void typeKey(unsigned long keySym);

private:
    void flush();

    IgnoredXErrors ignoredXErrors;
    _XDisplay* display = nullptr;
    juce::String reason;
};
} // namespace tandrel::test
