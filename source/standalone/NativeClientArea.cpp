// The framework's X11 declarations (its display connection and its Xlib bindings) are
// needed here only; no other file of the application sees the X headers and their macros.
#if defined(__linux__) || defined(__FreeBSD__)
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "standalone/NativeClientArea.h"

#include <algorithm>
#include <vector>

namespace
{
#if JUCE_LINUX || JUCE_BSD
::Window nativeWindowOf(juce::Component& window)
{
    // Gives 0 for a component that is not on the desktop or has no peer, and every caller below
    // takes 0 to mean there is no native window to ask about.
    auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr;
    return peer != nullptr ? reinterpret_cast<::Window>(peer->getNativeHandle()) : 0;
}

/** The atoms that a 32-bit list property of the window holds; empty when it has none. */
std::vector<Atom> atomList(::Display* display, ::Window window, const char* propertyName, Atom type)
{
    // Looks the name up without creating it: a name the server has never interned cannot be the
    // name of any property the window holds, so the list is empty.
    const auto property = juce::XWindowSystemUtilities::Atoms::getIfExists(display, propertyName);
    if (property == None)
        return {};
    // Reads up to 1024 items from the start of the property, of the given type, and leaves the
    // property in place.
    juce::XWindowSystemUtilities::GetXProperty values(display, window, property, 0, 1024, false, type);
    if (!values.success || values.actualFormat != 32 || values.data == nullptr)
        return {};
    // Xlib hands back 32-bit property items as an array of C longs, so they are read as unsigned
    // long even where a long is 64 bits wide.
    const auto* items = reinterpret_cast<const unsigned long*>(values.data);
    return { items, items + values.numItems };
}

bool listHolds(const std::vector<Atom>& atoms, ::Display* display, const char* name)
{
    // An atom the server does not know cannot be in any list, so the answer is false without a
    // search.
    const auto atom = juce::XWindowSystemUtilities::Atoms::getIfExists(display, name);
    return atom != None && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}
#endif
} // namespace

std::optional<juce::Rectangle<int>> NativeClientArea::of(juce::Component& window)
{
#if JUCE_LINUX || JUCE_BSD
    // Nothing without a native window or a display connection, for example before the window is on
    // the desktop.
    const auto handle = nativeWindowOf(window);
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (handle == 0 || display == nullptr)
        return std::nullopt;

    auto& x = *juce::X11Symbols::getInstance();
    // Holds the framework's display lock across both queries, so no other use of the connection
    // can come between them.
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

    // The position comes from translating the window's origin to the root, not from the geometry's
    // x and y, which are relative to the parent. Under a window manager that parent is its frame.
    // The width and height exclude the X border.
    const juce::Rectangle<int> physical { rootX, rootY, static_cast<int>(width), static_cast<int>(height) };
    // Converts from the window system's pixels to logical coordinates through the displays' scale
    // factors.
    return juce::Desktop::getInstance().getDisplays().physicalToLogical(physical);
#else
    // Off X11 the framework's own bounds are the answer.
    if (!window.isOnDesktop())
        return std::nullopt;
    return window.getScreenBounds();
#endif
}

std::optional<NativeClientArea::OuterWindow> NativeClientArea::outerWindowOf(juce::Component& window)
{
#if JUCE_LINUX || JUCE_BSD
    // Walks up the parent chain from the application's window, one query per level.
    auto current = nativeWindowOf(window);
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (current == 0 || display == nullptr)
        return std::nullopt;

    auto& x = *juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    for (;;)
    {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        // A failed query gives nothing rather than a partial walk.
        if (x.xQueryTree(display, current, &root, &parent, &children, &count) == 0)
            return std::nullopt;
        // The server allocates the children list on each query, so it is freed every round even
        // though only the parent is used.
        if (children != nullptr)
            x.xFree(children);
        // Stops at the window whose parent is the root: the window manager's outermost frame, or
        // the application's window itself when nothing has reparented it.
        if (parent == root || parent == 0)
            break;
        current = parent;
    }

    ::Window root = 0;
    int left = 0, top = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    // Since the window's parent is the root here, the geometry's left and top are already screen
    // positions.
    if (x.xGetGeometry(display, current, &root, &left, &top, &width, &height, &border, &depth) == 0)
        return std::nullopt;
    // Adds the X border on both sides: an 800 by 600 window with a border of 1 counts as 802 by
    // 602.
    const juce::Rectangle<int> physical { left, top, static_cast<int>(width + 2 * border),
                                          static_cast<int>(height + 2 * border) };
    return OuterWindow { static_cast<juce::uint64>(current),
                         juce::Desktop::getInstance().getDisplays().physicalToLogical(physical) };
#else
    auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr;
    if (peer == nullptr)
        return std::nullopt;
    // Off X11 the peer's native handle serves as the id and the framework's screen bounds as the
    // area.
    return OuterWindow { static_cast<juce::uint64>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle())),
                         window.getScreenBounds() };
#endif
}

void NativeClientArea::reportFrameSize(juce::Component& window, const juce::BorderSize<int>& frame)
{
#if JUCE_LINUX || JUCE_BSD
    const auto handle = nativeWindowOf(window);
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (handle == 0 || display == nullptr)
        return;

    // The property's form: left, right, top, bottom, in the window system's pixels.
    const auto scale = window.getPeer()->getPlatformScaleFactor();
    // Rounds each side to the window system's pixels: at scale 2 a left side of 4 becomes 8.
    const auto physical = [scale](int size) { return static_cast<unsigned long>(juce::roundToInt(size * scale)); };
    // The order the property uses: left, right, top, bottom.
    const unsigned long extents[] = { physical(frame.getLeft()), physical(frame.getRight()), physical(frame.getTop()),
                                      physical(frame.getBottom()) };
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // Creates the atom if needed, since a window manager that does not report frames may never
    // have interned the name.
    const auto property = juce::XWindowSystemUtilities::Atoms::getCreating(display, "_NET_FRAME_EXTENTS");
    auto& x = *juce::X11Symbols::getInstance();
    // Replaces the whole property with four 32-bit cardinals, passed as longs as Xlib expects for
    // format 32.
    x.xChangeProperty(display, handle, property, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(extents), 4);
    // Flushes so the property reaches the server now rather than with the next request.
    x.xFlush(display);
#else
    juce::ignoreUnused(window, frame);
#endif
}

void NativeClientArea::askForPlace(juce::Component& window, juce::Rectangle<int> bounds)
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr;
    const auto handle = nativeWindowOf(window);
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (peer == nullptr || handle == 0 || display == nullptr)
        return;

    // The framework's bounds are the client area; moving by the frame's left and top in physical
    // pixels gives the place the framework itself asks for. At scale 1, bounds at 100,100 with a
    // frame of left 2 and top 30 ask for 98,70.
    auto physical = juce::Desktop::getInstance().getDisplays().logicalToPhysical(bounds);
    if (const auto frame = peer->getFrameSizeIfPresent())
    {
        const auto scaled = frame->multipliedBy(peer->getPlatformScaleFactor());
        physical.translate(-scaled.getLeft(), -scaled.getTop());
    }
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto& x = *juce::X11Symbols::getInstance();
    // X refuses a zero width or height, so each is at least 1.
    x.xMoveResizeWindow(display, handle, physical.getX(), physical.getY(),
                        static_cast<unsigned int>(juce::jmax(1, physical.getWidth())),
                        static_cast<unsigned int>(juce::jmax(1, physical.getHeight())));
    x.xFlush(display);
#else
    // Off X11 the peer is moved directly, not full screen.
    if (auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr)
        peer->setBounds(bounds, false);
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
    // When no one has interned the atom, no window manager can have set the property on this
    // window.
    const auto extents = juce::XWindowSystemUtilities::Atoms::getIfExists(display, "_NET_FRAME_EXTENTS");
    if (extents == None)
        return false;
    // A window manager sets the frame's extents (left, right, top, bottom) once it has
    // framed the window.
    juce::XWindowSystemUtilities::GetXProperty property(display, handle, extents, 0, 4, false, XA_CARDINAL);
    // Anything other than exactly four 32-bit items counts as not framed yet.
    if (!property.success || property.actualFormat != 32 || property.numItems != 4)
        return false;
    const auto* sizes = reinterpret_cast<const unsigned long*>(property.data);
    // A frame of all zero sizes counts as not framed, so a manager that has written zeros is still
    // waited for.
    return sizes[0] + sizes[1] + sizes[2] + sizes[3] > 0;
#else
    // Off X11 a window on the desktop counts as framed.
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
    // Reads the check property from the root window of the connection's default screen.
    const auto root = x.xRootWindow(display, x.xDefaultScreen(display));
    juce::XWindowSystemUtilities::GetXProperty property(display, root, check, 0, 1, false, XA_WINDOW);
    // One window id in the property is taken as a running window manager; the id itself is not
    // followed further.
    return property.success && property.numItems == 1;
#else
    return window.isOnDesktop();
#endif
}

bool NativeClientArea::windowManagerReportsFrames(juce::Component& window)
{
#if JUCE_LINUX || JUCE_BSD
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (nativeWindowOf(window) == 0 || display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto& x = *juce::X11Symbols::getInstance();
    const auto root = x.xRootWindow(display, x.xDefaultScreen(display));
    // The manager lists the hints it supports on the root window; frame reporting is one of them.
    return listHolds(atomList(display, root, "_NET_SUPPORTED", XA_ATOM), display, "_NET_FRAME_EXTENTS");
#else
    return window.isOnDesktop();
#endif
}

bool NativeClientArea::isViewable(juce::Component& window)
{
#if JUCE_LINUX || JUCE_BSD
    const auto handle = nativeWindowOf(window);
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (handle == 0 || display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    // Starts from zeroed attributes, so a failed query is never read as viewable.
    XWindowAttributes attributes {};
    // IsViewable needs the window and all its ancestors mapped, not merely the window itself.
    return juce::X11Symbols::getInstance()->xGetWindowAttributes(display, handle, &attributes) != 0
           && attributes.map_state == IsViewable;
#else
    return window.isShowing();
#endif
}

bool NativeClientArea::isMaximised(juce::Component& window)
{
#if JUCE_LINUX || JUCE_BSD
    const auto handle = nativeWindowOf(window);
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (handle == 0 || display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    // Both the vertical and the horizontal state are needed; a window maximised one way only
    // counts as not maximised.
    const auto state = atomList(display, handle, "_NET_WM_STATE", XA_ATOM);
    return listHolds(state, display, "_NET_WM_STATE_MAXIMIZED_VERT")
           && listHolds(state, display, "_NET_WM_STATE_MAXIMIZED_HORZ");
#else
    auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr;
    // Off X11, full screen stands in for maximised.
    return peer != nullptr && peer->isFullScreen();
#endif
}

void NativeClientArea::setMaximised(juce::Component& window, bool shouldBeMaximised)
{
#if JUCE_LINUX || JUCE_BSD
    // The window manager's request: a message to the root window, which the manager of a
    // window it has taken on carries out.
    if (const auto handle = nativeWindowOf(window); handle != 0)
    {
        // Sends the request through the framework, then flushes so it leaves at once instead of
        // waiting for the next batch of requests.
        juce::XWindowSystem::getInstance()->setMaximised(handle, shouldBeMaximised);
        if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            juce::X11Symbols::getInstance()->xFlush(display);
        }
    }
#else
    // Off X11 this asks the peer for full screen instead.
    if (auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr)
        peer->setFullScreen(shouldBeMaximised);
#endif
}

void NativeClientArea::updateSizeLimits(juce::Component& window)
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr;
    const auto handle = nativeWindowOf(window);
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    // Without a constrainer there are no limits to hand over, so nothing is sent.
    auto* limits = peer != nullptr ? peer->getConstrainer() : nullptr;
    if (handle == 0 || display == nullptr || limits == nullptr)
        return;

    // As the framework gives them: the limits less the frame it knows of, in the window
    // system's pixels.
    juce::BorderSize<int> frame;
    // When the framework knows of no frame, nothing is taken off the limits.
    if (const auto known = peer->getFrameSizeIfPresent())
        frame = *known;
    const auto factor = peer->getPlatformScaleFactor();
    // Scales each limit, truncating, takes the frame off, and keeps at least 1: at factor 1.5 a
    // minimum width of 666 with a frame of 4 across becomes 999 less 4, giving 995.
    const auto scaled = [factor](int size, int less) { return juce::jmax(1, static_cast<int>(factor * size) - less); };
    // The peer's current bounds in physical pixels, sent as the requested place and size.
    const auto place = juce::Desktop::getInstance().getDisplays().logicalToPhysical(peer->getBounds());

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto& x = *juce::X11Symbols::getInstance();
    // The allocation can fail, and then no hints are sent.
    auto* hints = x.xAllocSizeHints();
    if (hints == nullptr)
        return;
    hints->min_width = scaled(limits->getMinimumWidth(), frame.getLeftAndRight());
    hints->max_width = scaled(limits->getMaximumWidth(), frame.getLeftAndRight());
    hints->min_height = scaled(limits->getMinimumHeight(), frame.getTopAndBottom());
    hints->max_height = scaled(limits->getMaximumHeight(), frame.getTopAndBottom());
    // The framework's own moves hand the window manager the place and size they ask for in
    // place of the limits; both go together here.
    hints->x = place.getX();
    hints->y = place.getY();
    hints->width = place.getWidth();
    hints->height = place.getHeight();
    // USPosition and USSize mark the place and size as the user's choice, which a window manager
    // following the conventions honours rather than placing the window itself.
    hints->flags = PMinSize | PMaxSize | USPosition | USSize;
    x.xSetWMNormalHints(display, handle, hints);
    // The hints are stored on the window by the call, so the allocated structure is freed straight
    // after.
    x.xFree(hints);
    x.xFlush(display);
#else
    juce::ignoreUnused(window);
#endif
}
