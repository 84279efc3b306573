/*
 * Reads pixels and window state straight from the X server over a display connection that the
 * constructor opens and the destructor closes; if the connection fails, every query returns 0 or
 * false. pixelAt and areaDigest each grab an image of the root window with XGetImage and free it
 * before returning. showsChildWindow starts at the native window of the host component's peer and
 * searches the X window tree depth-first.
 */
#include "ScreenProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

ScreenProbe::ScreenProbe() : display(XOpenDisplay(nullptr))
{
}

ScreenProbe::~ScreenProbe()
{
    if (display != nullptr)
        XCloseDisplay(display);
}

unsigned long ScreenProbe::pixelAt(juce::Point<int> screen) const
{
    if (display == nullptr)
        return 0;
    auto* image = XGetImage(display, DefaultRootWindow(display), screen.x, screen.y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    const auto pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
}

std::uint64_t ScreenProbe::areaDigest(juce::Rectangle<int> screen) const
{
    if (display == nullptr)
        return 0;
    auto* image = XGetImage(display, DefaultRootWindow(display), screen.getX(), screen.getY(),
                            (unsigned int) screen.getWidth(), (unsigned int) screen.getHeight(), AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    // 64-bit FNV-1a over the pixel values, row by row: start from the offset basis, then xor each
    // pixel in and multiply by the prime, so a changed pixel almost surely changes the digest.
    std::uint64_t digest = 1469598103934665603ull; // FNV-1a
    for (int y = 0; y < screen.getHeight(); ++y)
        for (int x = 0; x < screen.getWidth(); ++x)
            digest = (digest ^ XGetPixel(image, x, y)) * 1099511628211ull;
    XDestroyImage(image);
    return digest;
}

bool ScreenProbe::showsChildWindow(juce::Component& hostWindow, juce::Point<int> size) const
{
    auto* peer = hostWindow.getPeer();
    return display != nullptr && peer != nullptr
        && hasShownDescendant(reinterpret_cast<Window>(peer->getNativeHandle()), size);
}

bool ScreenProbe::hasShownDescendant(unsigned long window, juce::Point<int> size) const
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i)
    {
        XWindowAttributes attributes {};
        // A child matches if it is viewable with exactly the given width and height; otherwise its
        // own children are searched, and the loop stops at the first match.
        found = (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                 && attributes.width == size.x && attributes.height == size.y)
             || hasShownDescendant(children[i], size);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}
