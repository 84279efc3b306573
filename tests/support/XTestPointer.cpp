// The framework's X11 declarations tell whether it has connected to a display yet.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "support/XTestPointer.h"

#include "support/PrivateXServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tandrel::test
{
namespace
{
/** Gives this process a virtual display of its own, unless the framework has already
    connected to one (its windows are there, so the pointer must be too). Other tests that
    run at the same time put windows on the shared display, and a window that appears
    where a test clicks takes the click. */
void useOwnDisplay()
{
    if (juce::XWindowSystem::getInstanceWithoutCreating() == nullptr)
        PrivateXServer::forThisProcess();
}

bool windowManagerRuns(Display* display)
{
    // A compliant window manager names itself on the root window.
    const auto check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;

    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const auto status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                                           &type, &format, &items, &remaining, &data);
    Window named = None;
    if (status == Success && data != nullptr && items > 0 && format == 32)
        named = *reinterpret_cast<const Window*>(data);
    if (data != nullptr)
        XFree(data);
    // A window manager that has ended may leave its name behind, naming a window that is
    // gone (X errors are ignored while the pointer exists).
    XWindowAttributes attributes {};
    return named != None && XGetWindowAttributes(display, named, &attributes) != 0;
}
} // namespace

XTestPointer::XTestPointer()
{
    useOwnDisplay();
    display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        reason = "no X display (set DISPLAY to a virtual display such as Xvfb)";
        return;
    }

    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
        reason = "the X display has no XTest extension";
    else if (windowManagerRuns(display))
        reason = "a window manager runs on this display: real clicks are made only on a virtual display";
}

XTestPointer::~XTestPointer()
{
    if (display != nullptr)
        XCloseDisplay(display);
}

bool XTestPointer::isViewable(juce::Component& window) const
{
    auto* peer = window.getPeer();
    if (display == nullptr || peer == nullptr)
        return false;

    XWindowAttributes attributes {};
    return XGetWindowAttributes(display, reinterpret_cast<Window>(peer->getNativeHandle()), &attributes) != 0
        && attributes.map_state == IsViewable;
}

void XTestPointer::moveTo(juce::Component& component, juce::Point<int> position)
{
    jassert(reason.isEmpty());
    const auto screen = component.localPointToGlobal(position);
    XTestFakeMotionEvent(display, DefaultScreen(display), screen.x, screen.y, CurrentTime);
    flush();
}

void XTestPointer::pressLeftButton()
{
    XTestFakeButtonEvent(display, Button1, True, CurrentTime);
    flush();
}

void XTestPointer::releaseLeftButton()
{
    XTestFakeButtonEvent(display, Button1, False, CurrentTime);
    flush();
}

void XTestPointer::typeKey(unsigned long keySym)
{
    const auto code = XKeysymToKeycode(display, static_cast<KeySym>(keySym));
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    flush();
}

void XTestPointer::flush()
{
    XSync(display, False);
}
} // namespace tandrel::test
