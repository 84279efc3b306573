// The framework's X11 declarations (its display connection and its Xlib bindings) are
// needed here only; no other file of the application sees the X headers and their macros.
#if defined(__linux__) || defined(__FreeBSD__)
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "standalone/NativeClientArea.h"

namespace
{
#if JUCE_LINUX || JUCE_BSD
::Window nativeWindowOf(juce::Component& window)
{
    auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr;
    return peer != nullptr ? reinterpret_cast<::Window>(peer->getNativeHandle()) : 0;
}
#endif
} // namespace

std::optional<juce::Rectangle<int>> NativeClientArea::of(juce::Component& window)
{
#if JUCE_LINUX || JUCE_BSD
    const auto handle = nativeWindowOf(window);
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (handle == 0 || display == nullptr)
        return std::nullopt;

    auto& x = *juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window root = 0;
    ::Window child = 0;
    int localX = 0, localY = 0, rootX = 0, rootY = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    // Both are round trips on the framework's own connection, so they see every move and
    // resize the framework has asked for before.
    if (x.xGetGeometry(display, handle, &root, &localX, &localY, &width, &height, &border, &depth) == 0
        || x.xTranslateCoordinates(display, handle, root, 0, 0, &rootX, &rootY, &child) == 0)
        return std::nullopt;

    const juce::Rectangle<int> physical { rootX, rootY, static_cast<int>(width), static_cast<int>(height) };
    return juce::Desktop::getInstance().getDisplays().physicalToLogical(physical);
#else
    if (!window.isOnDesktop())
        return std::nullopt;
    return window.getScreenBounds();
#endif
}

bool NativeClientArea::isFramed(juce::Component& window)
{
#if JUCE_LINUX || JUCE_BSD
    const auto handle = nativeWindowOf(window);
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (handle == 0 || display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto extents = juce::XWindowSystemUtilities::Atoms::getIfExists(display, "_NET_FRAME_EXTENTS");
    if (extents == None)
        return false;
    // A window manager sets the frame's extents (left, right, top, bottom) once it has
    // framed the window.
    juce::XWindowSystemUtilities::GetXProperty property(display, handle, extents, 0, 4, false, XA_CARDINAL);
    if (!property.success || property.actualFormat != 32 || property.numItems != 4)
        return false;
    const auto* sizes = reinterpret_cast<const unsigned long*>(property.data);
    return sizes[0] + sizes[1] + sizes[2] + sizes[3] > 0;
#else
    return window.isOnDesktop();
#endif
}

bool NativeClientArea::hasWindowManager(juce::Component& window)
{
#if JUCE_LINUX || JUCE_BSD
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (nativeWindowOf(window) == 0 || display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    // A window manager that follows the desktop conventions names itself on the root window.
    const auto check = juce::XWindowSystemUtilities::Atoms::getIfExists(display, "_NET_SUPPORTING_WM_CHECK");
    if (check == None)
        return false;
    auto& x = *juce::X11Symbols::getInstance();
    const auto root = x.xRootWindow(display, x.xDefaultScreen(display));
    juce::XWindowSystemUtilities::GetXProperty property(display, root, check, 0, 1, false, XA_WINDOW);
    return property.success && property.numItems == 1;
#else
    return window.isOnDesktop();
#endif
}
