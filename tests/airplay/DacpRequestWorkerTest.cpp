// test-labels: unit asan tsan

#include "airplay/DacpRequestWorker.h"

#include "support/LoopbackHttpServer.h"
#include "support/MessagePump.h"
#include "support/NetworkTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using tandrel::test::LoopbackHttpServer;

namespace
{
// Owns one raw socket descriptor and closes it on destruction; the move leaves -1 behind, so when
// the vector grows only the new element closes it.
struct FileDescriptor
{
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

/** A worker of its own and a loopback server; the completions are written down in order. */
class DacpRequestWorkerTest : public testing::Test
{
protected:
    // Builds a request aimed at the fixture's server, or at target when given; the command doubles
    // as the label written on completion.
    DacpRequestWorker::Request request(const std::string& command, bool replaceable = false,
                                       LoopbackHttpServer* target = nullptr)
    {
        DacpRequestWorker::Request r;
        r.url = "http://127.0.0.1:" + std::to_string((target != nullptr ? target : &server)->port()) + "/ctrl-int/1/"
                + command;
        r.activeRemote = "42";
        r.replaceable = replaceable;
        // Writes "command status" plus " error" when there is one, under the mutex, because the
        // callback may run on a thread other than the test's.
        r.onDone = [this, command](int status, const std::string& error) {
            const std::lock_guard lock(mutex);
            completed.push_back(command + " " + std::to_string(status) + (error.empty() ? "" : " " + error));
        };
        return r;
    }

    std::vector<std::string> completions() const
    {
        const std::lock_guard lock(mutex);
        return completed;
    }

    // Pumps the message loop until count completions are written, for up to 10 s; returns false on
    // time-out so callers can ASSERT on it.
    bool waitForCompletions(std::size_t count)
    {
        return tandrel::test::pumpUntil([&] { return completions().size() >= count; }, 10s);
    }

    tandrel::test::NetworkLog log;
    LoopbackHttpServer server;
    // Mutable so that the const completions() can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> completed;
    DacpRequestWorker worker; // last: its thread ends before the rest goes
};

TEST_F(DacpRequestWorkerTest, RequestsOfOneQueueGoOutOneAtATimeInOrderAndTheNewestVolumeWins)
{
    const auto queue = worker.makeQueue();
    // Holding the answer keeps play running, so everything submitted next has to wait in the
    // queue.
    server.holdRequests(true);
    worker.submit(queue, request("play"));
    ASSERT_TRUE(server.waitForRequests(1));

    // Queued behind the running play: the two volumes in a row become the second one; the
    // one after pause stays behind pause.
    worker.submit(queue, request("volume=-10", true));
    worker.submit(queue, request("volume=-20", true));
    worker.submit(queue, request("pause"));
    worker.submit(queue, request("volume=-30", true));

    tandrel::test::pumpFor(100ms);
    EXPECT_EQ(server.requests().size(), 1u); // nothing overtakes the running request

    server.holdRequests(false);
    server.answerHeld();
    ASSERT_TRUE(server.waitForRequests(4));
    // Five completions for four requests: the replaced volume completes as well, with status 0 and
    // no error, before play is answered.
    ASSERT_TRUE(waitForCompletions(5));

    EXPECT_EQ(server.targets(), (std::vector<std::string> { "/ctrl-int/1/play", "/ctrl-int/1/volume=-20",
                                                            "/ctrl-int/1/pause", "/ctrl-int/1/volume=-30" }));
    // One queue never needs more than one connection, since its requests go strictly one after
    // another.
    EXPECT_EQ(server.maxOpenConnections(), 1u);
    EXPECT_EQ(completions(), (std::vector<std::string> { "volume=-10 0", "play 200", "volume=-20 200", "pause 200",
                                                         "volume=-30 200" }));
}

// Each makeQueue() gives its own queue, so a request held by the silent server must not block one
// sent to the answering server.
TEST_F(DacpRequestWorkerTest, AHangingQueueDoesNotDelayAnother)
{
    LoopbackHttpServer silent;
    silent.holdRequests(true);

    worker.submit(worker.makeQueue(), request("hangs", false, &silent));
    ASSERT_TRUE(silent.waitForRequests(1));
    worker.submit(worker.makeQueue(), request("answered"));

    ASSERT_TRUE(waitForCompletions(1));
    EXPECT_EQ(completions(), std::vector<std::string> { "answered 200" });

    // Once the held request is answered, its completion arrives as the second.
    silent.answerHeld();
    ASSERT_TRUE(waitForCompletions(2));
}

TEST_F(DacpRequestWorkerTest, ARedirectIsNotFollowed)
{
    LoopbackHttpServer elsewhere;
    server.respondWith(302, "Location: http://127.0.0.1:" + std::to_string(elsewhere.port())
                                + "/ctrl-int/1/play\r\nContent-Length: 0\r\n");
    worker.submit(worker.makeQueue(), request("play"));

    ASSERT_TRUE(waitForCompletions(1));
    EXPECT_EQ(completions(), std::vector<std::string> { "play 302 Wrong status code received" });
    // Gives a followed redirect time to show up at the other server before checking that none did.
    tandrel::test::pumpFor(100ms);
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(DacpRequestWorkerTest, TheAnswerEndsWithItsHeadAndItsBodyIsNotWaitedFor)
{
    // Announces a body it never sends, on a connection it keeps open: a client that waited
    // for the body would wait for the deadline.
    server.respondWith(200, "Content-Length: 100000\r\n");
    server.keepConnectionsOpen(true);
    auto r = request("play");
    // The deadline is far beyond the 10 s wait, so a completion within the wait proves the head
    // alone ended the exchange.
    r.deadline = 60s;
    worker.submit(worker.makeQueue(), std::move(r));

    ASSERT_TRUE(waitForCompletions(1));
    EXPECT_EQ(completions(), std::vector<std::string> { "play 200" });
}

TEST_F(DacpRequestWorkerTest, AConnectionThatIsNeverAcceptedEndsAtTheConnectionTimeOut)
{
    // A listening socket whose backlog is full leaves further connections unanswered.
    asio::io_context context;
    asio::ip::tcp::acceptor full(context);
    full.open(asio::ip::tcp::v4());
    full.bind({ asio::ip::address_v4::loopback(), 0 });
    // A backlog of 0 plus the eight connects below leave the listener with no room, so the
    // worker's connect gets no answer.
    full.listen(0);
    std::vector<FileDescriptor> fillers;
    for (int i = 0; i < 8; ++i)
    {
        // Non-blocking, so each filler's connect returns at once instead of stalling the test on
        // the full backlog.
        const auto& filler = fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(full.local_endpoint().port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(filler.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }

    auto r = request("play");
    r.url = "http://127.0.0.1:" + std::to_string(full.local_endpoint().port()) + "/ctrl-int/1/play";
    // With a 200 ms connect time-out and a 60 s deadline, a completion within the 10 s wait can
    // only come from the connect time-out.
    r.connectTimeout = 200ms;
    r.deadline = 60s;
    worker.submit(worker.makeQueue(), std::move(r));

    ASSERT_TRUE(waitForCompletions(1));
    // rfind at position 0 checks for a prefix; the port and the rest of the message are left
    // unchecked, and status 0 means no HTTP answer came.
    EXPECT_EQ(completions()[0].rfind("play 0 Failed to connect to DACP server with: http://127.0.0.1:", 0), 0u);
}
} // namespace
