// test-labels: integration avahi
#include "support/PrivateJackServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
using tandrel::test::PrivateJackServer;

/** The names in a folder that contain the text. */
std::vector<std::string> entriesNaming(const std::filesystem::path& folder, const std::string& text)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (const auto name = entry.path().filename().string(); name.find(text) != std::string::npos)
            found.push_back(name);
    return found;
}

// JACK keeps its server registry, its semaphores and its sockets in /dev/shm. The servers
// that tests start must keep them in the sandbox's own: in the machine's, servers of tests
// that run at the same time share one registry, a server that is killed leaves its entries
// behind, and cleaning that up would take the registry of any other server on the machine.
TEST(PrivateJackServer, KeepsJacksFilesOutOfTheMachinesSharedMemory)
{
    const PrivateJackServer server;
    if (!server.unavailableReason().empty())
        GTEST_SKIP() << server.unavailableReason();

    // The machine's /dev/shm, as the sandbox script that started this test sees it.
    const std::filesystem::path machine = "/proc/" + std::to_string(::getppid()) + "/root/dev/shm";
    std::error_code error;
    if (!std::filesystem::is_directory(machine, error))
        GTEST_SKIP() << "The machine's /dev/shm cannot be seen from here: " << error.message();

    EXPECT_FALSE(std::filesystem::equivalent("/dev/shm", machine, error)) << "the sandbox shares the machine's /dev/shm";
    EXPECT_FALSE(entriesNaming("/dev/shm", server.serverName()).empty())
        << "JACK keeps the server's files somewhere else now: that place must be the sandbox's own too";
    EXPECT_EQ(entriesNaming(machine, server.serverName()), std::vector<std::string> {});
}
} // namespace
