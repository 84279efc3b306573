/*
 * Turns SIGINT and SIGTERM into a callback on the message thread through a self-pipe, on Linux and
 * BSD builds only; elsewhere the constructor and destructor do nothing. The constructor makes a
 * non-blocking pipe, publishes its write end in a file-scope atomic, registers the read end with
 * the framework's Linux event loop and then installs the handler. The handler writes one byte, and
 * the event loop calls drain, which empties the pipe and runs the callback. The destructor undoes
 * these steps in reverse order.
 */
#include "standalone/QuitSignalWatcher.h"

#include "qsl-common-cpp/logging/Log.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// The handler may run on any thread, at any moment: it reads one lock-free atomic and
// calls write(2), nothing else.
std::atomic<int> signalPipeWriteEnd { -1 };

extern "C" void writeSignalToPipe(int signalNumber)
{
    // write may change errno, and the code the signal interrupted may still be about to read it.
    const auto savedErrno = errno;
    const auto fd = signalPipeWriteEnd.load(std::memory_order_relaxed);
    if (fd >= 0)
    {
        const auto byte = static_cast<unsigned char>(signalNumber);
        // The pipe is non-blocking, so a full pipe makes write fail instead of stalling the
        // handler; a dropped byte loses nothing, because the bytes already queued wake drain.
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}
} // namespace

QuitSignalWatcher::QuitSignalWatcher(std::function<void()> callback) : onQuitSignal(std::move(callback))
{
#if JUCE_LINUX || JUCE_BSD
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
    {
        LOG_ERROR("Failed to create the quit signal pipe: {}", std::strerror(errno));
        return;
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    // The write end is published before any handler is installed, so a signal that arrives right
    // after sigaction already finds it.
    signalPipeWriteEnd.store(writeEnd);

    juce::LinuxEventLoop::registerFdCallback(readEnd, [this](int) { drain(); });

    struct sigaction action {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // watching is true only when both handlers are in place. SA_RESTART lets system calls that the
    // signal interrupts resume instead of failing with EINTR.
    watching = ::sigaction(SIGINT, &action, &previousInterrupt) == 0
               && ::sigaction(SIGTERM, &action, &previousTerminate) == 0;
    if (!watching)
        LOG_ERROR("Failed to install the quit signal handlers: {}", std::strerror(errno));
#endif
}

QuitSignalWatcher::~QuitSignalWatcher()
{
#if JUCE_LINUX || JUCE_BSD
    if (watching)
    {
        ::sigaction(SIGINT, &previousInterrupt, nullptr);
        ::sigaction(SIGTERM, &previousTerminate, nullptr);
    }
    if (readEnd >= 0)
    {
        // The callback is unregistered, and the atomic cleared, before the descriptors close, so
        // neither the event loop nor the handler touches a closed descriptor.
        juce::LinuxEventLoop::unregisterFdCallback(readEnd);
        signalPipeWriteEnd.store(-1);
        ::close(readEnd);
        ::close(writeEnd);
    }
#endif
}

void QuitSignalWatcher::drain()
{
    unsigned char bytes[64];
    bool received = false;
    // Reads until the non-blocking pipe is empty, so several signals that queued before the loop
    // woke produce a single callback.
    while (::read(readEnd, bytes, sizeof(bytes)) > 0)
        received = true;

    if (received && onQuitSignal)
        onQuitSignal();
}
