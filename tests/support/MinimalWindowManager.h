#pragma once

#include "support/IgnoredXErrors.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace tandrel::test
{
/** A window manager of the test's own, on its own display connection and thread, as small
    as they come: it never reports the size of a frame (no `_NET_FRAME_EXTENTS`), and may
    name itself on the screen (`_NET_SUPPORTING_WM_CHECK`) or stay silent, as the oldest
    ones do. With `frames`, it is of the old kind that puts each window into a frame of its
    own drawing (a title area above, a border around): as the conventions ask, it reads a
    window's requested place as the frame's (north-west gravity), tells the window where
    the client area really is after each move (a synthetic ConfigureNotify), and on leaving
    puts each window back on the root where its frame was, so that the next window manager
    frames it in the same place. Without, it leaves windows as they are. Either way it puts
    a new window `shiftNewWindowsDown` pixels below where it asked to be (its placement
    policy) and carries out every later move and resize. While it exists, X errors of the
    process are ignored. */
class MinimalWindowManager
{
public:
    struct Options
    {
        bool namesItself = true;
        bool frames = true;
        int left = 2, top = 22, right = 2, bottom = 2; // the frame around the client area
        int shiftNewWindowsDown = 0;
    };

    MinimalWindowManager(std::string displayName, Options options);
    ~MinimalWindowManager();

    MinimalWindowManager(const MinimalWindowManager&) = delete;
    MinimalWindowManager& operator=(const MinimalWindowManager&) = delete;

    /** Takes the screen over and frames the windows already shown; false when the display
        cannot be opened. */
    bool start();
    /** Leaves the screen as a window manager that quits or restarts does: every window
        goes back to the root where its frame was. */
    void stop();
    bool isRunning() const noexcept { return running; }

    /** A user's drag of the window (by its frame's title bar): the client area's top left
        lands on the point (screen coordinates). */
    void moveAsUser(unsigned long client, int x, int y);

private:
    struct Move
    {
        unsigned long client;
        int x, y;
    };

    void run();
    void manage(unsigned long client, int shiftDown);
    void unmanage(unsigned long client, bool destroyed);
    void handle(const void* event);
    void moveFrame(unsigned long client, int frameX, int frameY, int width, int height);
    void tellClient(unsigned long client);

    IgnoredXErrors ignoredXErrors;
    std::string displayName;
    Options options;
    _XDisplay* display = nullptr;
    unsigned long checkWindow = 0;
    std::map<unsigned long, unsigned long> frames; // client → frame
    std::atomic<bool> running { false };
    std::thread thread;
    std::mutex movesLock;
    std::vector<Move> moves;
};
} // namespace tandrel::test
