/*
 * Starts openbox on a given display with a temporary home and counts it as ready in two steps.
 * First it must name itself with _NET_SUPPORTING_WM_CHECK on the root; then a probe window must
 * enter _NET_CLIENT_LIST and leave it again after destruction. rootNames reads a window-list
 * property of the root, and managesNewWindows repeats the probe until a deadline. pause and resume
 * stop and continue the process with signals.
 */
#include "support/PrivateWindowManager.h"

#include "support/MessagePump.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>

namespace tandrel::test
{
namespace
{
using namespace std::chrono_literals;

bool rootNames(Display* display, const char* property, Window window)
{
    // With only_if_exists set, an atom that was never interned means no client set the property,
    // so no window is named.
    const auto atom = XInternAtom(display, property, True);
    if (atom == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // Up to 4096 items are read; for format 32, Xlib hands the items over as an array of unsigned
    // long, whatever the platform's width.
    if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 4096, False, XA_WINDOW, &type, &format,
                           &items, &remaining, &data)
            == Success
        && data != nullptr && format == 32)
    {
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < items && !found; ++i)
            found = window == None ? true : windows[i] == window;
    }
    if (data != nullptr)
        XFree(data);
    return found;
}

/** A window of the test's own, shown until the window manager manages it: proof that the
    window manager has finished starting (while it starts, it names itself on the screen
    before it handles new windows, and may drop a request made meanwhile). */
bool managesNewWindows(Display* display)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 50, 50, 0, 0, 0);
        XMapWindow(display, probe);
        XSync(display, False);
        // Each probe gets 1 s; one dropped while openbox is still starting is destroyed, and a new
        // probe is tried until the 20 s deadline.
        const auto managed = pumpUntil([&] { return rootNames(display, "_NET_CLIENT_LIST", probe); }, 1s);
        XDestroyWindow(display, probe);
        XSync(display, False);
        if (managed)
            return pumpUntil([&] { return !rootNames(display, "_NET_CLIENT_LIST", probe); }, 5s);
    }
    return false;
}
} // namespace

PrivateWindowManager::PrivateWindowManager(const std::string& displayName)
{
    if (!juce::File("/usr/bin/openbox").existsAsFile())
    {
        reason = "openbox is not installed (scripts/setup installs it)";
        return;
    }
    auto* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr)
    {
        reason = "cannot open the display " + displayName;
        return;
    }
    process = std::make_unique<SpawnedProcess>(SpawnedProcess::Options {
        { "openbox", "--sm-disable" },
        { { "DISPLAY", displayName }, { "HOME", home.get().getFullPathName().toStdString() } },
        {},
        home.child("openbox.log"),
        -1 });
    // A compliant window manager names itself on the root window.
    if (!pumpUntil([&] { return rootNames(display, "_NET_SUPPORTING_WM_CHECK", None); }, 10s)
        || !managesNewWindows(display))
        reason = "openbox did not start: " + output().toStdString();
    // This connection serves only the readiness checks and is closed either way.
    XCloseDisplay(display);
}

PrivateWindowManager::~PrivateWindowManager() = default;

void PrivateWindowManager::pause() const
{
    // SIGSTOP cannot be caught, so openbox halts at once until SIGCONT.
    process->signal(SIGSTOP);
}

void PrivateWindowManager::resume() const
{
    process->signal(SIGCONT);
}
} // namespace tandrel::test
