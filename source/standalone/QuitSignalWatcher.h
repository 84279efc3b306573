#pragma once

#include <csignal>
#include <functional>

/** Turns SIGINT and SIGTERM into a call on the message thread, so that the application
    quits through its normal shutdown (which saves the state) instead of dying where it
    stands.

    The signal handler only writes one byte into a pipe (async-signal-safe); the message
    thread's event loop watches the pipe's other end and runs `onQuitSignal`. One watcher
    at a time; it restores the handlers it replaced when it goes. Linux only. Message
    thread. */
class QuitSignalWatcher
{
public:
    explicit QuitSignalWatcher(std::function<void()> onQuitSignal);
    ~QuitSignalWatcher();

    QuitSignalWatcher(const QuitSignalWatcher&) = delete;
    QuitSignalWatcher& operator=(const QuitSignalWatcher&) = delete;

    /** False when the pipe or a handler could not be set up (the signals keep their
        previous handling). */
    bool isWatching() const noexcept { return watching; }

private:
    void drain();

    std::function<void()> onQuitSignal;
    int readEnd = -1;
    int writeEnd = -1;
    bool watching = false;
    struct sigaction previousInterrupt {};
    struct sigaction previousTerminate {};
};
