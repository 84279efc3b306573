// test-labels: integration avahi app
// The built standalone program under a real window manager (openbox) on the test's own
// virtual display, as a user runs it: the window manager frames the window, places it and
// decides which window has the keyboard. The window must come back exactly where the user
// left it, restart after restart (moved, at its smallest, maximised), and the popup shown at
// start must answer its keys, with a window manager or without. Under a window manager that
// reports no frames, only the window manager's placement is corrected, never the user's move;
// one that frames windows without saying how large its frames are gets the window back where
// the user left it start after start. A window manager that restarts leaves it where it was.
#include "plugin/VerifiedFlatBuffer.h"
#include "support/AvahiSandbox.h"
#include "support/IgnoredXErrors.h"
#include "support/MinimalWindowManager.h"
#include "support/SpawnedProcess.h"
#include "support/StandaloneAppProcess.h"
#include "support/StandaloneAppStage.h"
#include "support/TemporaryFolder.h"

#include "StandaloneState_generated.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using namespace tandrel::test;

struct Area
{
    int x = 0, y = 0, width = 0, height = 0;

    bool operator==(const Area&) const = default;
    friend void PrintTo(const Area& area, std::ostream* os) { *os << area.text(); }
    std::string text() const
    {
        return std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(x) + ","
               + std::to_string(y);
    }
};

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

/** The test's own connection to the display: what the X server shows, and a user's
    requests and keys. */
class Screen
{
public:
    explicit Screen(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
    ~Screen()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool isOpen() const { return display != nullptr; }

    bool windowManagerRuns() const { return !windowManagerCheck().empty(); }

    /** Puts a mark of the test's on a window, which goes with it. */
    void mark(Window window) const
    {
        const unsigned char value = 1;
        XChangeProperty(display, window, XInternAtom(display, "TANDREL_TEST_MARK", False), XA_CARDINAL, 8,
                        PropModeReplace, &value, 1);
        XSync(display, False);
    }

    bool isMarked(Window window) const
    {
        Atom actualType = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        const auto found = XGetWindowProperty(display, window, XInternAtom(display, "TANDREL_TEST_MARK", False), 0, 1,
                                              False, XA_CARDINAL, &actualType, &format, &items, &remaining, &data)
                               == Success
                           && items == 1;
        if (data != nullptr)
            XFree(data);
        return found;
    }

    /** The window by which the running window manager names itself (a new one after a
        restart). */
    std::vector<Window> windowManagerCheck() const
    {
        return windowList(DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK");
    }

    /** The client window the window manager manages under this title. */
    std::optional<Window> managedWindow(const std::string& title) const
    {
        for (const auto window : windowList(DefaultRootWindow(display), "_NET_CLIENT_LIST"))
            if (text(window, XA_WM_NAME) == title)
                return window;
        return std::nullopt;
    }

    /** The top-level window of this title (a child of the root: for a window manager that
        neither reparents nor lists its clients). */
    std::optional<Window> topLevelWindow(const std::string& title) const
    {
        return windowTitled(DefaultRootWindow(display), title, 1);
    }

    /** The window of this title on the root or inside a frame on it (for a window manager
        that frames windows but does not list them). */
    std::optional<Window> framedOrTopLevelWindow(const std::string& title) const
    {
        return windowTitled(DefaultRootWindow(display), title, 2);
    }

    /** Whether the window is mapped. */
    bool isViewable(Window window) const
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    /** A window of the test's own, shown until the window manager manages it: proof that
        the window manager has finished starting (while it starts, it names itself on the
        screen before it handles new windows, and may drop a request made meanwhile). */
    bool windowManagerManagesNewWindows() const
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline)
        {
            const auto probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 50, 50, 0, 0, 0);
            XStoreName(display, probe, "probe");
            XMapWindow(display, probe);
            XSync(display, False);
            const auto managed = waitFor([&] { return managedWindow("probe").has_value(); }, 1s);
            XDestroyWindow(display, probe);
            XSync(display, False);
            if (managed)
                return waitFor([&] { return !managedWindow("probe").has_value(); }, 5s);
        }
        return false;
    }

    /** The window's client area on the screen: inside the frame. */
    std::optional<Area> clientArea(Window window) const
    {
        Window root = 0;
        Window child = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        if (XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth) == 0
            || XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) == 0)
            return std::nullopt;
        return Area { x, y, static_cast<int>(width), static_cast<int>(height) };
    }

    bool isFramed(Window window) const { return cardinals(window, "_NET_FRAME_EXTENTS").size() == 4; }

    /** What a user's move and resize asks the window manager for. */
    void moveAndResize(Window window, const Area& area) const
    {
        XMoveResizeWindow(display, window, area.x, area.y, static_cast<unsigned>(area.width),
                          static_cast<unsigned>(area.height));
        XSync(display, False);
    }

    /** What a user's click on the maximise button asks the window manager for. */
    void maximise(Window window, bool shouldBeMaximised) const
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = shouldBeMaximised ? 1 : 0;
        event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
        event.xclient.data.l[2] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
        event.xclient.data.l[3] = 2; // a user's request
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XSync(display, False);
    }

    bool isMaximised(Window window) const
    {
        const auto state = cardinals(window, "_NET_WM_STATE", XA_ATOM);
        const auto holds = [&](const char* name) {
            const auto atom = XInternAtom(display, name, True);
            return atom != None && std::find(state.begin(), state.end(), atom) != state.end();
        };
        return holds("_NET_WM_STATE_MAXIMIZED_HORZ") && holds("_NET_WM_STATE_MAXIMIZED_VERT");
    }

    /** The window that has the keyboard, as the X server says. */
    Window focusedWindow() const
    {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display, &focused, &revert);
        return focused;
    }

    void move(Window window, int x, int y) const
    {
        XMoveWindow(display, window, x, y);
        XSync(display, False);
    }

    /** Puts the pointer on a point of the screen. */
    void putPointerAt(int x, int y) const
    {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
    }

    void pressKey(KeySym key) const
    {
        const auto code = XKeysymToKeycode(display, key);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XSync(display, False);
    }

    /** How many pixels of the window's area (window coordinates) have exactly this colour. */
    int countPixels(Window window, const Area& area, std::uint32_t rgb) const
    {
        auto* image = XGetImage(display, window, area.x, area.y, static_cast<unsigned>(area.width),
                                static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0;
        int count = 0;
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x)
                if ((XGetPixel(image, x, y) & 0xffffff) == rgb)
                    ++count;
        XDestroyImage(image);
        return count;
    }

private:
    /** The first window of this title below the window, at most `levels` down, breadth
        first. */
    std::optional<Window> windowTitled(Window top, const std::string& title, int levels) const
    {
        std::vector<Window> generation { top };
        for (int level = 0; level < levels; ++level)
        {
            std::vector<Window> next;
            for (const auto parentWindow : generation)
            {
                Window root = 0, parent = 0;
                Window* children = nullptr;
                unsigned int count = 0;
                if (XQueryTree(display, parentWindow, &root, &parent, &children, &count) != 0)
                    next.insert(next.end(), children, children + count);
                if (children != nullptr)
                    XFree(children);
            }
            for (const auto window : next)
                if (text(window, XA_WM_NAME) == title)
                    return window;
            generation = std::move(next);
        }
        return std::nullopt;
    }

    /** A text property, whatever its encoding (the framework writes titles as UTF-8). */
    std::string text(Window window, Atom property) const
    {
        Atom actualType = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::string value;
        if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &actualType, &format, &items,
                               &remaining, &data) == Success
            && data != nullptr && format == 8)
            value.assign(reinterpret_cast<const char*>(data), items);
        if (data != nullptr)
            XFree(data);
        return value;
    }

    std::vector<unsigned long> cardinals(Window window, const char* property, Atom type = XA_CARDINAL) const
    {
        const auto atom = XInternAtom(display, property, True);
        if (atom == None)
            return {};
        Atom actualType = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;
        if (XGetWindowProperty(display, window, atom, 0, 1024, False, type, &actualType, &format, &items, &remaining,
                               &data) == Success
            && data != nullptr && format == 32)
        {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            values.assign(longs, longs + items);
        }
        if (data != nullptr)
            XFree(data);
        return values;
    }

    std::vector<Window> windowList(Window window, const char* property) const
    {
        const auto values = cardinals(window, property, XA_WINDOW);
        return { values.begin(), values.end() };
    }

    Display* display;
};

/** Where the window's client area settles: unchanged for 1.5 s. */
std::optional<Area> settledArea(const Screen& screen, Window window, std::string& problem)
{
    std::optional<Area> last;
    auto since = std::chrono::steady_clock::now();
    const auto deadline = since + 15s;
    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto now = screen.clientArea(window);
        if (!now)
        {
            problem = "the window went";
            return std::nullopt;
        }
        if (now != last)
        {
            last = now;
            since = std::chrono::steady_clock::now();
        }
        else if (std::chrono::steady_clock::now() - since > 1500ms)
        {
            return last;
        }
        std::this_thread::sleep_for(50ms);
    }
    problem = "the window keeps moving: " + last->text();
    return std::nullopt;
}

/** The program's display with openbox managing it. */
class WindowManagerStage
{
public:
    WindowManagerStage()
    {
        reason = stage.unavailableReason();
        if (!reason.empty())
            return;
        if (!juce::File("/usr/bin/openbox").existsAsFile())
        {
            reason = "openbox is not installed (scripts/setup installs it)";
            return;
        }
        screen.emplace(stage.displayName());
        if (!screen->isOpen())
        {
            reason = "cannot open the test's display " + stage.displayName();
            return;
        }
        // Its own home: openbox reads the system's default configuration and writes
        // nothing of the user's.
        windowManager = std::make_unique<SpawnedProcess>(SpawnedProcess::Options {
            { "openbox", "--sm-disable" },
            { { "DISPLAY", stage.displayName() }, { "HOME", home.get().getFullPathName().toStdString() } },
            {},
            home.child("openbox.log"),
            -1 });
        if (!waitFor([this] { return screen->windowManagerRuns(); }, 10s) || !screen->windowManagerManagesNewWindows())
            reason = "openbox did not start: " + home.child("openbox.log").loadFileAsString().toStdString();
    }

    const std::string& unavailableReason() const { return reason; }
    StandaloneAppProcess::Options appOptions() const { return stage.appOptions(juce::File(TANDREL_STANDALONE_APP)); }
    const Screen& getScreen() const { return *screen; }
    /** A window manager that is slow to take on a new window: it maps and focuses the
        window only once it goes on. */
    void pauseWindowManager() const { windowManager->signal(SIGSTOP); }
    /** What `openbox --restart` does: the window manager lets go of every window and takes
        them on again, in frames of its own. */
    bool restartWindowManager() const
    {
        // The new one makes a window of its own to name itself by; it may get the old one's
        // number, but not a mark that the test put on the old one.
        const auto before = screen->windowManagerCheck();
        if (before.empty())
            return false;
        screen->mark(before.front());
        windowManager->signal(SIGUSR1);
        return waitFor(
                   [&] {
                       const auto now = screen->windowManagerCheck();
                       return !now.empty() && !screen->isMarked(now.front());
                   },
                   10s)
               && screen->windowManagerManagesNewWindows();
    }
    void resumeWindowManager() const { windowManager->signal(SIGCONT); }

    /** The program's window once the window manager has framed it and it has stayed put
        for a while: where it settled. */
    std::optional<std::pair<Window, Area>> settledWindow() const
    {
        std::optional<Window> window;
        if (!waitFor([&] { return (window = screen->managedWindow("Tandrel")) && screen->isFramed(*window); }, 20s))
        {
            problem = window ? "the window manager manages the window but gives no frame"
                             : "the window manager does not manage the window";
            problem += "; openbox: " + home.child("openbox.log").loadFileAsString().toStdString();
            return std::nullopt;
        }
        return settled(*window);
    }

    std::optional<std::pair<Window, Area>> settled(Window window) const
    {
        const auto area = settledArea(*screen, window, problem);
        if (!area)
            return std::nullopt;
        return std::make_pair(window, *area);
    }

    /** Why the window did not settle. */
    const std::string& lastProblem() const { return problem; }

private:
    IgnoredXErrors ignoredXErrors;
    StandaloneAppStage stage;
    TemporaryFolder home;
    std::optional<Screen> screen;
    std::unique_ptr<SpawnedProcess> windowManager;
    std::string reason;
    mutable std::string problem;
};

std::string savedWindowState(const StandaloneAppProcess& app)
{
    juce::MemoryBlock bytes;
    if (!app.savedStateFile().loadFileAsData(bytes))
        return "<no saved state>";
    const auto state = verified_flatbuffer::unpack<StandaloneState>(bytes.getData(), bytes.getSize());
    return state != nullptr ? state->windowState : "<unreadable saved state>";
}

struct PlacementCase
{
    const char* name;
    // What the user asks the window manager for before quitting.
    Area moveAndResizeTo;
    bool maximise;
};

void PrintTo(const PlacementCase& c, std::ostream* os)
{
    *os << c.name;
}

class StandaloneAppPlacement : public testing::TestWithParam<PlacementCase>
{
};

TEST_P(StandaloneAppPlacement, TheWindowComesBackAsTheUserLeftItAtEveryRestart)
{
    const WindowManagerStage stage;
    if (!stage.unavailableReason().empty())
        GTEST_SKIP() << stage.unavailableReason();
    const auto& c = GetParam();
    const auto& screen = stage.getScreen();

    StandaloneAppProcess app(stage.appOptions());
    ASSERT_TRUE(app.start()) << app.output();
    const auto first = stage.settledWindow();
    ASSERT_TRUE(first) << stage.lastProblem() << "\n" << app.output();

    // The user moves and resizes it, as far as the window manager lets them.
    screen.moveAndResize(first->first, c.moveAndResizeTo);
    const auto left = stage.settled(first->first);
    ASSERT_TRUE(left) << stage.lastProblem();
    ASSERT_NE(left->second, first->second) << "the window manager ignored the move";
    const auto& normal = left->second;
    EXPECT_GE(normal.width, 666) << normal.text();
    EXPECT_GE(normal.height, 318) << normal.text();
    std::optional<Area> maximised;
    if (c.maximise)
    {
        screen.maximise(first->first, true);
        ASSERT_TRUE(waitFor([&] { return screen.isMaximised(first->first); }, 5s));
        const auto settled = stage.settled(first->first);
        ASSERT_TRUE(settled) << stage.lastProblem();
        maximised = settled->second;
    }
    ASSERT_TRUE(app.quit(SIGTERM)) << app.output();

    std::ostringstream history;
    history << "left at " << normal.text() << (c.maximise ? " (maximised)" : "");
    for (int restart = 1; restart <= 3; ++restart)
    {
        ASSERT_TRUE(app.start()) << app.output();
        const auto window = stage.settledWindow();
        ASSERT_TRUE(window) << "restart " << restart << ": " << stage.lastProblem() << "\n" << app.output();
        history << ", restart " << restart << ": " << window->second.text();
        if (c.maximise)
        {
            EXPECT_TRUE(waitFor([&] { return screen.isMaximised(window->first); }, 5s))
                << "not maximised; " << history.str();
            const auto settled = stage.settled(window->first);
            ASSERT_TRUE(settled) << stage.lastProblem();
            EXPECT_EQ(settled->second, *maximised) << history.str();
        }
        else
        {
            EXPECT_EQ(window->second, normal) << history.str();
        }
        if (restart < 3 || !c.maximise)
        {
            ASSERT_TRUE(app.quit(SIGTERM)) << app.output();
        }
    }

    const auto normalText = std::to_string(normal.x) + " " + std::to_string(normal.y) + " "
                            + std::to_string(normal.width) + " " + std::to_string(normal.height);
    if (!c.maximise)
    {
        EXPECT_EQ(savedWindowState(app), normalText);
        return;
    }
    EXPECT_EQ(savedWindowState(app), "fs " + normalText);

    // Un-maximised, the window goes back to where the user had it.
    const auto window = stage.getScreen().managedWindow("Tandrel");
    ASSERT_TRUE(window);
    screen.maximise(*window, false);
    ASSERT_TRUE(waitFor([&] { return !screen.isMaximised(*window); }, 5s));
    const auto restored = stage.settled(*window);
    ASSERT_TRUE(restored) << stage.lastProblem();
    EXPECT_EQ(restored->second, normal) << history.str();
    ASSERT_TRUE(app.quit(SIGTERM)) << app.output();
    EXPECT_EQ(savedWindowState(app), normalText);
}

INSTANTIATE_TEST_SUITE_P(
    UnderAWindowManager, StandaloneAppPlacement,
    testing::Values(PlacementCase { "MovedAndResized", { 210, 130, 1000, 640 }, false },
                    // Smaller than the window allows: the window manager keeps it to the
                    // client area's limits.
                    PlacementCase { "DraggedToItsSmallest", { 210, 130, 300, 200 }, false },
                    PlacementCase { "Maximised", { 210, 130, 1000, 640 }, true }),
    [](const auto& info) { return std::string(info.param.name); });

enum class Manager
{
    none,
    openbox,
    // The popup comes up before the window manager has shown the window and given it the
    // keyboard, as on a busy machine.
    openboxPausedAtStart,
};

struct EscapeCase
{
    const char* name;
    Manager manager;
};

void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartPopupEscape : public testing::TestWithParam<EscapeCase>
{
};

TEST_P(StartPopupEscape, ClosesThePopupWithoutAClickOrAMoveOfThePointer)
{
    const auto manager = GetParam().manager;
    std::optional<WindowManagerStage> managed;
    std::optional<StandaloneAppStage> bare;
    std::optional<Screen> bareScreen;
    IgnoredXErrors ignoredXErrors;
    if (manager == Manager::none)
    {
        bare.emplace();
        if (!bare->unavailableReason().empty())
            GTEST_SKIP() << bare->unavailableReason();
        bareScreen.emplace(bare->displayName());
        ASSERT_TRUE(bareScreen->isOpen());
    }
    else
    {
        managed.emplace();
        if (!managed->unavailableReason().empty())
            GTEST_SKIP() << managed->unavailableReason();
    }
    const auto& screen = managed ? managed->getScreen() : *bareScreen;

    // Without the DNS-SD daemon the program tells the user so in a popup at start. The
    // pointer rests in a corner of the screen, away from the window, and stays there.
    ASSERT_TRUE(controlAvahiDaemon("stop"));
    screen.putPointerAt(4, 1020);
    if (manager == Manager::openboxPausedAtStart)
        managed->pauseWindowManager();
    StandaloneAppProcess app(managed ? managed->appOptions() : bare->appOptions(juce::File(TANDREL_STANDALONE_APP)));
    const auto started = app.start() && app.waitForOutput("Bonjour service is not running");
    if (manager == Manager::openboxPausedAtStart)
        managed->resumeWindowManager();
    ASSERT_TRUE(started) << app.output();

    std::optional<std::pair<Window, Area>> window;
    std::string problem;
    if (managed)
    {
        window = managed->settledWindow();
        ASSERT_TRUE(window) << managed->lastProblem() << "\n" << app.output();
        ASSERT_TRUE(waitFor([&] { return screen.focusedWindow() == window->first; }, 5s))
            << "the window manager did not give the window the keyboard";
    }
    else
    {
        std::optional<Window> shown;
        ASSERT_TRUE(waitFor([&] { return (shown = screen.topLevelWindow("Tandrel")) && screen.isViewable(*shown); }, 20s));
        const auto area = settledArea(screen, *shown, problem);
        ASSERT_TRUE(area) << problem;
        window = std::make_pair(*shown, *area);
    }

    // A strip of the popup's panel left of its text (the popup, 500 by 340, is centred in
    // the window, its panel 20 pixels inside): all of it is the panel's colour while the
    // popup shows, none of it once it has gone.
    const auto& area = window->second;
    const Area strip { area.width / 2 - 250 + 22, area.height / 2 - 60, 16, 110 };
    constexpr std::uint32_t panelColour = 0x33373c;
    const auto panelPixels = [&] { return screen.countPixels(window->first, strip, panelColour); };
    ASSERT_TRUE(waitFor([&] { return panelPixels() == strip.width * strip.height; }, 10s))
        << "the popup is not shown: " << panelPixels() << " panel pixels\n" << app.output();

    // No click into the popup first, and the pointer stays where it is.
    screen.pressKey(XK_Escape);
    EXPECT_TRUE(waitFor([&] { return panelPixels() == 0; }, 5s))
        << "the popup is still shown after Escape: " << panelPixels() << " panel pixels; the keyboard is on window "
        << screen.focusedWindow() << ", the program's is " << window->first;
    app.quit(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(StandaloneApp, StartPopupEscape,
                         testing::Values(EscapeCase { "WithoutAWindowManager", Manager::none },
                                         EscapeCase { "UnderOpenbox", Manager::openbox },
                                         EscapeCase { "UnderOpenboxSlowToShowTheWindow",
                                                      Manager::openboxPausedAtStart }),
                         [](const auto& info) { return std::string(info.param.name); });

// The framework lets go of a window's drawing buffer once it has not painted for three
// seconds; its next paint then asks the window system for the window's place again, as
// the framework last heard of it. A window manager that comes while the window is idle
// gets that request.
constexpr auto frameworkIdle = 3500ms;

std::string placementText(const Area& area)
{
    return std::to_string(area.x) + " " + std::to_string(area.y) + " " + std::to_string(area.width) + " "
           + std::to_string(area.height);
}

TEST(StandaloneAppUnderOpenbox, KeepsTheWindowWhereItWasThroughWindowManagerRestarts)
{
    const WindowManagerStage stage;
    if (!stage.unavailableReason().empty())
        GTEST_SKIP() << stage.unavailableReason();
    const auto& screen = stage.getScreen();

    StandaloneAppProcess app(stage.appOptions());
    ASSERT_TRUE(app.start()) << app.output();
    auto window = stage.settledWindow();
    ASSERT_TRUE(window) << stage.lastProblem() << "\n" << app.output();
    screen.moveAndResize(window->first, { 300, 250, 900, 520 });
    const auto left = stage.settled(window->first);
    ASSERT_TRUE(left) << stage.lastProblem();
    const auto place = left->second;

    std::ostringstream history;
    history << "left at " << place.text();
    for (int restart = 1; restart <= 3; ++restart)
    {
        std::this_thread::sleep_for(frameworkIdle);
        ASSERT_TRUE(stage.restartWindowManager()) << "restart " << restart;
        window = stage.settledWindow();
        ASSERT_TRUE(window) << "restart " << restart << ": " << stage.lastProblem() << "\n" << app.output();
        history << ", restart " << restart << ": " << window->second.text();
        EXPECT_EQ(window->second, place) << history.str();
    }

    // A move of the user's after a restart stays.
    screen.moveAndResize(window->first, { 420, 330, 900, 520 });
    const auto moved = stage.settled(window->first);
    ASSERT_TRUE(moved) << stage.lastProblem();
    EXPECT_NE(moved->second, place) << "the window manager ignored the move";
    ASSERT_TRUE(app.quit(SIGTERM)) << app.output();
    EXPECT_EQ(savedWindowState(app), placementText(moved->second)) << history.str();
}

struct MinimalManagerCase
{
    const char* name;
    MinimalWindowManager::Options manager;

    friend void PrintTo(const MinimalManagerCase& c, std::ostream* os) { *os << c.name; }
};

using StandaloneAppUnderAMinimalWindowManager = testing::TestWithParam<MinimalManagerCase>;

TEST_P(StandaloneAppUnderAMinimalWindowManager, TheWindowComesBackWhereTheUserLeftIt)
{
    IgnoredXErrors ignoredXErrors;
    const StandaloneAppStage stage;
    if (!stage.unavailableReason().empty())
        GTEST_SKIP() << stage.unavailableReason();
    const Screen screen(stage.displayName());
    ASSERT_TRUE(screen.isOpen());
    MinimalWindowManager windowManager(stage.displayName(), GetParam().manager);
    ASSERT_TRUE(windowManager.start());

    std::string problem;
    StandaloneAppProcess app(stage.appOptions(juce::File(TANDREL_STANDALONE_APP)));
    const auto shownWindow = [&]() -> std::optional<Window> {
        std::optional<Window> window;
        waitFor([&] { return (window = screen.framedOrTopLevelWindow("Tandrel")) && screen.isViewable(*window); },
                20s);
        return window;
    };

    // The user drags the window somewhere.
    ASSERT_TRUE(app.start()) << app.output();
    auto window = shownWindow();
    ASSERT_TRUE(window) << app.output();
    const auto first = settledArea(screen, *window, problem);
    ASSERT_TRUE(first) << problem;
    const Area left { 200, 150, first->width, first->height };
    windowManager.moveAsUser(*window, left.x, left.y);
    ASSERT_EQ(settledArea(screen, *window, problem), left) << problem;
    ASSERT_TRUE(app.quit(SIGTERM)) << app.output();

    // At every start the window manager puts the window elsewhere (by its frame, or lower
    // by its placement policy); the program puts it back.
    std::ostringstream history;
    history << "left at " << left.text();
    constexpr int starts = 10;
    for (int start = 1; start <= starts; ++start)
    {
        ASSERT_TRUE(app.start()) << app.output();
        window = shownWindow();
        ASSERT_TRUE(window) << app.output();
        const auto area = settledArea(screen, *window, problem);
        ASSERT_TRUE(area) << "start " << start << ": " << problem;
        history << ", start " << start << ": " << area->text();
        EXPECT_EQ(*area, left) << history.str();
        if (start < starts)
        {
            ASSERT_TRUE(app.quit(SIGTERM)) << app.output();
        }
    }

    // Then the user moves it, well within the time a slow window manager is given: that
    // move stays.
    windowManager.moveAsUser(*window, 400, 300);
    const Area moved { 400, 300, left.width, left.height };
    EXPECT_EQ(settledArea(screen, *window, problem), moved) << problem;

    // The window manager leaves and comes back while the window is idle.
    std::this_thread::sleep_for(frameworkIdle);
    windowManager.stop();
    ASSERT_TRUE(windowManager.start());
    EXPECT_EQ(settledArea(screen, *window, problem), moved) << "after the window manager's restart; " << problem;
    ASSERT_TRUE(app.quit(SIGTERM)) << app.output();
    EXPECT_EQ(savedWindowState(app), placementText(moved));
}

INSTANTIATE_TEST_SUITE_P(
    StandaloneApp, StandaloneAppUnderAMinimalWindowManager,
    testing::Values(
        // A frame of 2 pixels at the sides and a title area of 22 above the window, whose
        // size the window never learns.
        MinimalManagerCase { "FramingWithoutReportingFrames", { .namesItself = true } },
        MinimalManagerCase { "FramingAndUnnamed", { .namesItself = false } },
        // It names itself but neither frames windows nor reports frames; it puts each new
        // window below where it asked to be, and carries out every later move as asked.
        MinimalManagerCase { "NotFramingButPlacingLower", { .frames = false, .shiftNewWindowsDown = 37 } }),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace
