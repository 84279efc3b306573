/*
 * Runs a small X window manager on a display connection of its own. start takes substructure
 * redirect on the root under a server grab, may publish a check window, adopts windows that are
 * already viewable, then starts run on a thread. run alternates between carrying out moves queued
 * by moveAsUser under movesLock and handling one X event at a time. With frames, manage reparents
 * each client into a frame recorded in frames, and moveFrame and tellClient keep the frame, the
 * client and the client's idea of its screen place in step; unmanage and stop hand clients back to
 * the root at the frame's place.
 */
#include "support/MinimalWindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <utility>

namespace tandrel::test
{
MinimalWindowManager::MinimalWindowManager(std::string name, Options chosen)
    : displayName(std::move(name)), options(chosen)
{
}

MinimalWindowManager::~MinimalWindowManager()
{
    // stop joins the thread before closing the display, so destruction never leaves the worker
    // using a closed connection.
    stop();
}

bool MinimalWindowManager::start()
{
    // Calling stop first tears down any previous session, putting its frames back and closing its
    // display.
    stop();
    display = XOpenDisplay(displayName.c_str());
    if (display == nullptr)
        return false;

    const auto root = DefaultRootWindow(display);
    // The grab keeps other clients from mapping windows between taking redirect and listing the
    // existing windows, so none is missed or managed twice.
    XGrabServer(display);
    // SubstructureRedirectMask turns clients' map and configure calls on root children into
    // MapRequest and ConfigureRequest events for this connection; SubstructureNotifyMask brings
    // their unmaps and destroys.
    XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
    if (options.namesItself)
    {
        // The check window is 1×1 at -10,-10 and never mapped; it names itself as well as being
        // named on the root, which is how clients confirm that the root property is current.
        checkWindow = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
        const auto check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        XChangeProperty(display, root, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&checkWindow), 1);
        XChangeProperty(display, checkWindow, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&checkWindow), 1);
        // What it supports: no frame extents.
        const Atom supported[] = { check };
        // The list holds only the check atom, so clients find no _NET_FRAME_EXTENTS support.
        XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(supported), 1);
    }

    // The windows shown before it came.
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree returns zero on failure; the XFree below runs whenever a list was returned.
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            // Only mapped windows that are not override-redirect are framed, and only with frames
            // on; they get no downward shift because they are already placed.
            if (options.frames && children[i] != checkWindow
                && XGetWindowAttributes(display, children[i], &attributes) != 0
                && attributes.override_redirect == False && attributes.map_state == IsViewable)
                manage(children[i], 0);
        }
    }
    if (children != nullptr)
        XFree(children);
    XUngrabServer(display);
    XSync(display, False);

    // running is set before the thread starts so that run's loop does not end at once.
    running = true;
    thread = std::thread([this] { run(); });
    return true;
}

void MinimalWindowManager::stop()
{
    // Without a running thread there are no frames to restore, so only a display still open is
    // closed.
    if (!running.exchange(false))
    {
        if (display != nullptr)
            XCloseDisplay(std::exchange(display, nullptr));
        return;
    }
    // Once joined, this thread alone uses the display, so the Xlib calls below cannot race with
    // run.
    thread.join();

    const auto root = DefaultRootWindow(display);
    // A client comes back at its frame's top left: a frame at 100,50 puts its client at 100,50 on
    // the root, not at the client area's 102,72 with the default borders.
    for (const auto& [client, frame] : frames)
    {
        // The client goes where its frame was: the next window manager puts the frame
        // there again.
        Window rootReturn = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(display, frame, &rootReturn, &x, &y, &width, &height, &border, &depth);
        XReparentWindow(display, client, root, x, y);
        // Back on the root the client no longer needs the save set, which only rescues windows
        // still inside frames when the connection closes.
        XRemoveFromSaveSet(display, client);
        XDestroyWindow(display, frame);
    }
    frames.clear();
    if (checkWindow != 0)
    {
        XDeleteProperty(display, root, XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
        XDeleteProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False));
        // checkWindow is reset so a later start or stop does not use the destroyed window.
        XDestroyWindow(display, std::exchange(checkWindow, 0));
    }
    XSync(display, False);
    XCloseDisplay(std::exchange(display, nullptr));
}

void MinimalWindowManager::moveAsUser(unsigned long client, int x, int y)
{
    // Moves may be queued from any thread; only run, on the manager's thread, carries them out on
    // the display.
    const std::lock_guard lock(movesLock);
    moves.push_back({ client, x, y });
}

void MinimalWindowManager::run()
{
    using namespace std::chrono_literals;
    while (running)
    {
        // Swapping under the lock keeps the lock short and lets moveAsUser queue more moves while
        // these are carried out.
        std::vector<Move> pending;
        {
            const std::lock_guard lock(movesLock);
            pending.swap(moves);
        }
        for (const auto& move : pending)
        {
            // Without frames the point is the window's own place. With frames the frame goes left
            // and top pixels up and left: a move to 300,200 with the defaults puts the frame at
            // 298,178, so the client area lands on 300,200.
            if (!options.frames)
            {
                XMoveWindow(display, move.client, move.x, move.y);
            }
            else if (const auto found = frames.find(move.client); found != frames.end())
            {
                Window rootReturn = 0;
                int x = 0, y = 0;
                unsigned int width = 0, height = 0, border = 0, depth = 0;
                // Only the client's size is read, to keep it; moves for clients that are not
                // framed are dropped.
                if (XGetGeometry(display, move.client, &rootReturn, &x, &y, &width, &height, &border, &depth) != 0)
                    moveFrame(move.client, move.x - options.left, move.y - options.top, static_cast<int>(width),
                              static_cast<int>(height));
            }
        }
        if (!pending.empty())
            XSync(display, False);

        // Polling XPending with short sleeps, instead of blocking in XNextEvent, lets the loop
        // notice queued moves and a cleared running flag within about 5 ms.
        if (XPending(display) == 0)
        {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        XEvent event {};
        XNextEvent(display, &event);
        handle(&event);
        // Flushing after each event makes its requests reach the server before the next event is
        // read.
        XSync(display, False);
    }
}

void MinimalWindowManager::handle(const void* anyEvent)
{
    // The event arrives as void* so that the header need not include Xlib.
    const auto& event = *static_cast<const XEvent*>(anyEvent);
    switch (event.type)
    {
    case MapRequest:
        // Without frames a new window is moved down by the shift and then mapped; if its geometry
        // cannot be read, it is mapped where it is.
        if (!options.frames)
        {
            Window root = 0;
            int x = 0, y = 0;
            unsigned int width = 0, height = 0, border = 0, depth = 0;
            if (XGetGeometry(display, event.xmaprequest.window, &root, &x, &y, &width, &height, &border, &depth) != 0)
                XMoveWindow(display, event.xmaprequest.window, x, y + options.shiftNewWindowsDown);
            XMapWindow(display, event.xmaprequest.window);
        }
        else if (frames.count(event.xmaprequest.window) == 0)
        {
            // A client not yet framed is framed and placed with the shift; a client already in
            // frames is only mapped.
            manage(event.xmaprequest.window, options.shiftNewWindowsDown);
        }
        else
        {
            XMapWindow(display, event.xmaprequest.window);
        }
        break;

    case ConfigureRequest:
    {
        const auto& request = event.xconfigurerequest;
        const auto found = frames.find(request.window);
        // A window that is not framed gets its request carried out as asked, and value_mask
        // chooses which fields apply.
        if (found == frames.end())
        {
            XWindowChanges changes {};
            changes.x = request.x;
            changes.y = request.y;
            changes.width = request.width;
            changes.height = request.height;
            changes.border_width = request.border_width;
            changes.sibling = request.above;
            changes.stack_mode = request.detail;
            XConfigureWindow(display, request.window, static_cast<unsigned int>(request.value_mask), &changes);
            break;
        }
        Window rootReturn = 0;
        int frameX = 0, frameY = 0, x = 0, y = 0;
        unsigned int frameWidth = 0, frameHeight = 0, width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(display, found->second, &rootReturn, &frameX, &frameY, &frameWidth, &frameHeight, &border,
                     &depth);
        // Fields left out of the request keep the frame's place and the client's size: asking only
        // for width 400 on a 300×200 client whose frame is at 50,40 keeps the frame at 50,40 and
        // makes the client 400×200 and the frame 404×224.
        XGetGeometry(display, request.window, &rootReturn, &x, &y, &width, &height, &border, &depth);
        // North-west gravity: the place asked for is the frame's.
        moveFrame(request.window, (request.value_mask & CWX) != 0 ? request.x : frameX,
                  (request.value_mask & CWY) != 0 ? request.y : frameY,
                  (request.value_mask & CWWidth) != 0 ? request.width : static_cast<int>(width),
                  (request.value_mask & CWHeight) != 0 ? request.height : static_cast<int>(height));
        break;
    }

    case UnmapNotify:
        // Only a client's own unmap inside its frame withdraws it (taking a shown window
        // into a frame unmaps it on the root first).
        if (const auto found = frames.find(event.xunmap.window);
            found != frames.end() && event.xunmap.event == found->second)
            unmanage(event.xunmap.window, false);
        break;

    case DestroyNotify:
        // A destroyed client cannot be reparented, so unmanage only destroys its frame and forgets
        // it.
        if (frames.count(event.xdestroywindow.window) != 0)
            unmanage(event.xdestroywindow.window, true);
        break;

    default:
        break;
    }
}

void MinimalWindowManager::manage(unsigned long client, int shiftDown)
{
    Window rootReturn = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    // A window that is already gone gets no frame.
    if (XGetGeometry(display, client, &rootReturn, &x, &y, &width, &height, &border, &depth) == 0)
        return;

    // North-west gravity: the frame goes where the window asked to be.
    const auto frame = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y + shiftDown,
                                           width + static_cast<unsigned>(options.left + options.right),
                                           height + static_cast<unsigned>(options.top + options.bottom), 0, 0,
                                           0x404040);
    // Redirect on the frame sends the client's own map and configure requests here, and notify
    // brings the client's unmaps, reported on the frame.
    XSelectInput(display, frame, SubstructureRedirectMask | SubstructureNotifyMask);
    // In the save set the client goes back to the root and is mapped if this connection closes
    // without stop.
    XAddToSaveSet(display, client);
    // A zero border puts the client area exactly left and top pixels inside the frame, which the
    // size sums in moveFrame rely on.
    XSetWindowBorderWidth(display, client, 0);
    XReparentWindow(display, client, frame, options.left, options.top);
    frames[client] = frame;

    // WM_STATE with NormalState and no icon window marks the client as managed and shown, as ICCCM
    // asks.
    const long normalState[] = { NormalState, None };
    const auto wmState = XInternAtom(display, "WM_STATE", False);
    XChangeProperty(display, client, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(normalState), 2);
    // The client is mapped before the frame, so the frame appears with its content in place.
    XMapWindow(display, client);
    XMapWindow(display, frame);
    tellClient(client);
}

void MinimalWindowManager::unmanage(unsigned long client, bool destroyed)
{
    // Clients that are not framed are ignored, so a repeated unmap or destroy does nothing.
    const auto found = frames.find(client);
    if (found == frames.end())
        return;
    if (!destroyed)
    {
        Window rootReturn = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        // The client goes to the frame's top left, as in stop.
        XGetGeometry(display, found->second, &rootReturn, &x, &y, &width, &height, &border, &depth);
        XReparentWindow(display, client, DefaultRootWindow(display), x, y);
        XRemoveFromSaveSet(display, client);
    }
    XDestroyWindow(display, found->second);
    frames.erase(found);
}

void MinimalWindowManager::moveFrame(unsigned long client, int frameX, int frameY, int width, int height)
{
    // Both callers look the client up in frames first, so at finds it.
    const auto frame = frames.at(client);
    // The frame is the client size plus the borders: 300×200 with the defaults gives 304×224. The
    // client keeps its place at left,top inside the frame.
    XMoveResizeWindow(display, frame, frameX, frameY, static_cast<unsigned>(width + options.left + options.right),
                      static_cast<unsigned>(height + options.top + options.bottom));
    XResizeWindow(display, client, static_cast<unsigned>(width), static_cast<unsigned>(height));
    tellClient(client);
}

void MinimalWindowManager::tellClient(unsigned long client)
{
    // The client area's place on the screen, which the client cannot learn from its own
    // place inside the frame.
    Window rootReturn = 0, child = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    // Translating the client's 0,0 to the root gives the client area's screen place: a frame at
    // 298,178 gives 300,200.
    if (XGetGeometry(display, client, &rootReturn, &x, &y, &width, &height, &border, &depth) == 0
        || XTranslateCoordinates(display, client, rootReturn, 0, 0, &x, &y, &child) == 0)
        return;
    XEvent event {};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.event = client;
    event.xconfigure.window = client;
    event.xconfigure.x = x;
    event.xconfigure.y = y;
    event.xconfigure.width = static_cast<int>(width);
    event.xconfigure.height = static_cast<int>(height);
    event.xconfigure.border_width = 0;
    event.xconfigure.above = None;
    event.xconfigure.override_redirect = False;
    // The event goes only to the client's structure-notify selection; its x,y are root
    // coordinates, where a real ConfigureNotify from inside a frame would give the place relative
    // to the frame.
    XSendEvent(display, client, False, StructureNotifyMask, &event);
}
} // namespace tandrel::test
