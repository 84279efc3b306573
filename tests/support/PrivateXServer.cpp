#include "support/PrivateXServer.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>

namespace tandrel::test
{
PrivateXServer::PrivateXServer()
{
    int fds[2];
    if (::pipe(fds) != 0)
    {
        reason = "no pipe for Xvfb";
        return;
    }

    SpawnedProcess::Options options;
    // Only the abstract socket, which belongs to the network namespace: test processes in a
    // sandbox of their own pick display numbers apart from the others, and one that takes
    // the number of a display elsewhere would otherwise replace that display's socket file
    // in /tmp/.X11-unix, shared by all, and send its clients to the wrong server.
    options.arguments = { "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-nolisten",
                          "unix" };
    options.descriptor3 = fds[1];
    process = std::make_unique<SpawnedProcess>(options);
    ::close(fds[1]);

    // Xvfb writes its display number to descriptor 3 once it accepts clients.
    std::string number;
    pollfd readable { fds[0], POLLIN, 0 };
    while (process->started() && ::poll(&readable, 1, 10'000) > 0)
    {
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number.push_back(c);
    }
    ::close(fds[0]);

    if (!process->started())
        reason = "Xvfb is not installed (scripts/setup installs it)";
    else if (number.empty())
        reason = "Xvfb did not start: " + process->output().toStdString();
    else
        name = ":" + number;
}

PrivateXServer::~PrivateXServer() = default;

const PrivateXServer& PrivateXServer::forThisProcess()
{
    static const PrivateXServer server;
    static const bool made = server.unavailableReason().empty() && ::setenv("DISPLAY", server.display().c_str(), 1) == 0;
    (void) made;
    return server;
}
} // namespace tandrel::test
