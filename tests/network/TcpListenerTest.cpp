// test-labels: unit asan tsan

#include "network/SharedIoContext.h"
#include "network/TcpConnection.h"
#include "network/TcpListener.h"

#include "support/MessagePump.h"
#include "support/NetworkTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

using tandrel::test::NetworkLog;

namespace
{
class TcpListenerTest : public testing::Test
{
protected:
    TcpListenerTest()
    {
        // The callback runs on a worker thread of the shared context, not on the test thread, so
        // the vector is only touched under the mutex. acceptedCount reads it under the same lock.
        listener.onAccept = [this](asio::ip::tcp::socket socket) {
            std::lock_guard lock(mutex);
            accepted.push_back(std::move(socket));
        };
    }

    // Locked read of the number of accepted sockets. The pumpUntil predicates call it from the
    // test thread while workers may be appending.
    std::size_t acceptedCount()
    {
        std::lock_guard lock(mutex);
        return accepted.size();
    }

    // Connects to whatever port the listener holds now, so startAcceptingAsync must have succeeded
    // first. Before that, getPort returns 0. Passing "::1" makes the client connect over IPv6
    // instead.
    asio::ip::tcp::socket connect(const char* address = "127.0.0.1")
    {
        return tandrel::test::connectClient(clientContext, asio::ip::make_address(address), listener.getPort());
    }

    // Made before the network context, so it outlives the workers.
    NetworkLog log;
    // Clients use this context, which the test thread drives itself, so connecting needs no help
    // from the shared context's workers.
    asio::io_context clientContext;
    // Bound to the shared context's io_context, so accepts complete on its workers. That is why
    // the fixture needs the mutex.
    TcpListener listener { getSharedIoContext().ioContext, 20ms };
    std::mutex mutex;
    // Accepted sockets stay open here until the fixture is destroyed, so no peer in these tests
    // sees a close from an accepted socket.
    std::vector<asio::ip::tcp::socket> accepted;
};

/** A listener under a budget of the test's own, whose accepted sockets become connections
    charged to that budget and kept until the test lets them go. */
class BudgetedListener
{
public:
    explicit BudgetedListener(std::shared_ptr<ConnectionBudget> budgetToUse) : budget(std::move(budgetToUse))
    {
        // Every accepted socket becomes a TcpConnection charged to the same budget the listener
        // checks. Erasing or closing an entry in connections is therefore how a test frees a place
        // in the budget.
        listener.onAccept = [this](asio::ip::tcp::socket socket) {
            TcpConnection::Limits limits;
            limits.budget = budget;
            std::lock_guard lock(connectionsMutex);
            connections.push_back(std::make_shared<TcpConnection>(std::move(socket), limits));
        };
    }

    // Locked count of stored connection objects. Closed connections still count here until they
    // are erased.
    std::size_t connectionCount()
    {
        std::lock_guard lock(connectionsMutex);
        return connections.size();
    }

    // Must stay declared before listener, because the listener's default member initializer reads
    // it. If the order were swapped, the listener would read the pointer before it is constructed.
    std::shared_ptr<ConnectionBudget> budget;
    std::mutex connectionsMutex;
    // Guarded by connectionsMutex. Tests take that lock themselves when they erase or close
    // entries.
    std::vector<std::shared_ptr<TcpConnection>> connections;
    TcpListener listener { getSharedIoContext().ioContext, 20ms, budget };
};

TEST_F(TcpListenerTest, ListensOnAPortTheSystemChooses)
{
    // Before any start the port reads 0. Starting with 0 lets the system choose a port, which
    // getPort then reports.
    EXPECT_EQ(listener.getPort(), 0);
    ASSERT_TRUE(listener.startAcceptingAsync(0));
    EXPECT_NE(listener.getPort(), 0);

    auto client = connect();
    // The accept completes asynchronously, so the test pumps until the callback has stored the
    // socket rather than checking at once.
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return acceptedCount() == 1; }));

    listener.stop();
    // After stop, the port reads 0 again.
    EXPECT_EQ(listener.getPort(), 0);
}

TEST_F(TcpListenerTest, ASecondStartIsRefusedAndChangesNothing)
{
    ASSERT_TRUE(listener.startAcceptingAsync(0));
    const auto port = listener.getPort();

    // The refused second call keeps the original port, and the first acceptor still serves: the
    // client below is accepted exactly once.
    EXPECT_FALSE(listener.startAcceptingAsync(0));
    EXPECT_EQ(listener.getPort(), port);
    auto client = connect();
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return acceptedCount() == 1; }));
}

TEST_F(TcpListenerTest, BindingABusyPortFails)
{
    TcpListener other(getSharedIoContext().ioContext);
    // other holds a system-chosen port, so asking listener to bind that same port must fail and
    // log the bind failure.
    ASSERT_TRUE(other.startAcceptingAsync(0));

    EXPECT_FALSE(listener.startAcceptingAsync(other.getPort()));
    EXPECT_TRUE(log.contains("Failed to bind"));
}

TEST_F(TcpListenerTest, StopDuringAPendingAcceptLogsOnceAndAcceptsNothingMore)
{
    ASSERT_TRUE(listener.startAcceptingAsync(0));
    const auto port = listener.getPort();

    // The stop message is written asynchronously, so the test waits for it before probing the old
    // port.
    listener.stop();
    ASSERT_TRUE(log.waitFor("TcpListener stopped accepting"));

    asio::ip::tcp::socket client(clientContext);
    asio::error_code error;
    client.connect({ asio::ip::make_address("127.0.0.1"), port }, error);
    // A refusal shows the port is no longer bound, not merely that accepts are being ignored.
    EXPECT_EQ(error, asio::error::connection_refused);
    // Pumping a while longer checks that no second stop message and no late accept turn up.
    tandrel::test::pumpFor(20ms);
    EXPECT_EQ(log.count("TcpListener stopped accepting"), 1u);
    EXPECT_EQ(acceptedCount(), 0u);
}

TEST_F(TcpListenerTest, WithoutOnAcceptEachConnectionIsClosedAndAcceptingGoesOn)
{
    // With no callback, each accepted socket is closed. peerClosed sees the close on the client
    // side, and the second client shows that accepting went on after the first close.
    listener.onAccept = nullptr;
    ASSERT_TRUE(listener.startAcceptingAsync(0));

    auto first = connect();
    EXPECT_TRUE(tandrel::test::peerClosed(first));
    auto second = connect();
    EXPECT_TRUE(tandrel::test::peerClosed(second));
}

TEST_F(TcpListenerTest, OnAcceptMayStopTheListener)
{
    // stop is called from inside the accept callback on a worker thread. The test polls for the
    // port to drop to 0 rather than expecting it at once.
    listener.onAccept = [this](asio::ip::tcp::socket) { listener.stop(); };
    ASSERT_TRUE(listener.startAcceptingAsync(0));

    auto client = connect();
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return listener.getPort() == 0; }));
}

struct FamilyCase
{
    const char* address;

    // Lets gtest print the address of a case in test names and failure messages.
    friend void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.address; }
};

class PeerFamily : public TcpListenerTest, public testing::WithParamInterface<FamilyCase>
{
};

TEST_P(PeerFamily, IsAcceptedByTheDualStackListener)
{
    // Skips the IPv6 case on hosts without a ::1 loopback, where the client could not connect at
    // all.
    if (asio::ip::make_address(GetParam().address).is_v6() && !tandrel::test::hasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this host";

    // Both cases connect to the port of a single listener, so the same acceptor must take an IPv4
    // peer and an IPv6 peer.
    ASSERT_TRUE(listener.startAcceptingAsync(0));
    auto client = connect(GetParam().address);
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return acceptedCount() == 1; }));
}

// The instance name is chosen by index: 0 gives "IPv4" and 1 gives "IPv6".
INSTANTIATE_TEST_SUITE_P(Table, PeerFamily, testing::Values(FamilyCase { "127.0.0.1" }, FamilyCase { "::1" }),
                         [](const auto& info) { return info.index == 0 ? "IPv4" : "IPv6"; });

/** Holds every free descriptor of the process (under a lowered limit) until released. */
class DescriptorExhaustion
{
public:
    DescriptorExhaustion()
    {
        // The soft limit is lowered to at most 1024 so that the loop below ends after at most
        // about a thousand opens. For example, a soft limit of 65536 becomes 1024. The loop then
        // opens /dev/null until open fails, leaving the process no free descriptor.
        getrlimit(RLIMIT_NOFILE, &original);
        rlimit lowered = original;
        lowered.rlim_cur = std::min<rlim_t>(original.rlim_cur, 1024);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held.push_back(fd);
    }

    ~DescriptorExhaustion() { release(); }

    // Closes every held descriptor, then restores the saved limit. Because held is cleared, a
    // second call, such as the one the destructor makes after an explicit release, closes nothing.
    void release()
    {
        for (const auto fd : held)
            ::close(fd);
        held.clear();
        setrlimit(RLIMIT_NOFILE, &original);
    }

private:
    rlimit original {};
    std::vector<int> held;
};

TEST_F(TcpListenerTest, KeepsAcceptingAfterRunningOutOfDescriptors)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under sanitizers, exhausting descriptors would also starve the sanitizers' own checks.
    GTEST_SKIP() << "the sanitizers' own checks need descriptors";
#endif
    ASSERT_TRUE(listener.startAcceptingAsync(0));
    asio::ip::tcp::socket client(clientContext);
    client.open(asio::ip::tcp::v4()); // its descriptor is taken before they run out

    DescriptorExhaustion exhaustion;
    // The client already owns its descriptor, so connect still works. The listener's accept,
    // however, has no descriptor to give the new socket.
    client.connect({ asio::ip::make_address("127.0.0.1"), listener.getPort() });
    ASSERT_TRUE(log.waitFor("Accept error"));
    tandrel::test::pumpFor(60ms); // several retries, one log line
    // Repeated failing accepts during the pump produce only one log line, and no socket reaches
    // onAccept.
    EXPECT_EQ(log.count("Accept error"), 1u);
    EXPECT_EQ(acceptedCount(), 0u);

    exhaustion.release();
    // Once descriptors are free again, the same pending connection is accepted, so the listener
    // did not give up.
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return acceptedCount() == 1; }));
}

TEST(TcpListenerLifetime, NoAcceptCallbackRunsAfterTheListenerIsDestroyed)
{
    NetworkLog log;
    asio::io_context clientContext;
    std::atomic<bool> destroyed { false };
    std::atomic<bool> calledAfterDestruction { false };
    std::atomic<int> accepts { 0 };

    // Held in a unique_ptr rather than in the fixture, so the test can destroy the listener while
    // accepts are still arriving.
    auto listener = std::make_unique<TcpListener>(getSharedIoContext().ioContext);
    listener->onAccept = [&](asio::ip::tcp::socket) {
        // The flag is checked before and after a 1ms sleep. A callback that was still running when
        // reset returned is caught by the second check, even if it started earlier.
        if (destroyed)
            calledAfterDestruction = true;
        std::this_thread::sleep_for(1ms);
        if (destroyed)
            calledAfterDestruction = true;
        ++accepts;
    };
    ASSERT_TRUE(listener->startAcceptingAsync(0));
    const auto port = listener->getPort();

    std::atomic<bool> stopClients { false };
    std::vector<std::thread> clients;
    // Four threads each keep connecting with their own io_context. Errors are ignored, since
    // refusals are expected once the listener is gone.
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
            asio::io_context context;
            while (!stopClients)
            {
                asio::ip::tcp::socket socket(context);
                asio::error_code ignored;
                socket.connect({ asio::ip::make_address("127.0.0.1"), port }, ignored);
            }
        });

    // Waiting for at least 20 accepts makes sure callbacks are flowing at the moment of
    // destruction.
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return accepts >= 20; }));
    listener.reset();
    // Set only after reset returns, so any callback that sees the flag ran after destruction had
    // finished.
    destroyed = true;
    // Gives any stray callback time to run while the clients are still connecting.
    tandrel::test::pumpFor(50ms);
    stopClients = true;
    for (auto& client : clients)
        client.join();

    EXPECT_FALSE(calledAfterDestruction);
}
TEST_F(TcpListenerTest, ConnectionsBeyondTheBudgetAreClosedAtOnceUntilOneEnds)
{
    // The first limit caps open connections at 2, as the refusal log message below shows.
    BudgetedListener budgeted(std::make_shared<ConnectionBudget>(ConnectionBudget::Limits { 2, 1024 * 1024 }));
    auto& capped = budgeted.listener;
    const auto& budget = budgeted.budget;
    const auto connectionCount = [&] { return budgeted.connectionCount(); };
    ASSERT_TRUE(capped.startAcceptingAsync(0));
    const auto connectToCapped = [&] {
        return tandrel::test::connectClient(clientContext, asio::ip::make_address("127.0.0.1"), capped.getPort());
    };

    auto first = connectToCapped();
    auto second = connectToCapped();
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return connectionCount() == 2; }));

    // With both places taken, the third and fourth clients are closed at once. A run of refusals
    // logs one line, naming the first refused peer.
    auto refused = connectToCapped();
    auto refusedToo = connectToCapped();
    EXPECT_TRUE(tandrel::test::peerClosed(refused));
    EXPECT_TRUE(tandrel::test::peerClosed(refusedToo));
    EXPECT_EQ(log.count("Refusing connections: 2 are open, the most allowed (first refused: 127.0.0.1)"), 1u);
    EXPECT_EQ(connectionCount(), 2u);

    {
        // Erasing the oldest connection destroys its TcpConnection and frees its place in the
        // budget, so the next client is admitted.
        std::lock_guard lock(budgeted.connectionsMutex);
        budgeted.connections.erase(budgeted.connections.begin());
    }
    auto admitted = connectToCapped();
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return connectionCount() == 2; }));
    // Two open connections remain: the surviving second one and the newly admitted one.
    EXPECT_EQ(budget->getOpenConnections(), 2u);
    capped.stop();
}

TEST_F(TcpListenerTest, APeerGetsOnlyItsShareAndAFullBudgetTakesANewcomerWhenRoomIsMade)
{
    // Four places in total, and the third limit gives each peer address a share of 2, as the log
    // message below shows.
    BudgetedListener budgeted(std::make_shared<ConnectionBudget>(ConnectionBudget::Limits { 4, 1024 * 1024, 2 }));
    auto& capped = budgeted.listener;
    const auto& budget = budgeted.budget;
    const auto connectionCount = [&] { return budgeted.connectionCount(); };
    std::atomic<bool> makeRoom { false };
    // Consulted when a newcomer finds the budget full. Returning false refuses the newcomer.
    // Returning true after closing the oldest connection admits it.
    capped.onBudgetFull = [&](const asio::ip::address&) {
        if (!makeRoom)
            return false;
        std::lock_guard lock(budgeted.connectionsMutex);
        budgeted.connections.front()->close(); // its place is free at once, though the object lives on
        return true;
    };
    ASSERT_TRUE(capped.startAcceptingAsync(0));
    const auto connectFrom = [&](const char* address) {
        asio::ip::tcp::socket socket(clientContext, asio::ip::tcp::v4());
        socket.bind({ asio::ip::make_address(address), 0 });
        socket.connect({ asio::ip::make_address("127.0.0.1"), capped.getPort() });
        timeval timeout { 2, 0 };
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return socket;
    };

    auto first = connectFrom("127.0.0.1");
    auto second = connectFrom("127.0.0.1");
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return connectionCount() == 2; }));
    auto beyondShare = connectFrom("127.0.0.1");
    auto beyondShareToo = connectFrom("127.0.0.1");
    EXPECT_TRUE(tandrel::test::peerClosed(beyondShare));
    EXPECT_TRUE(tandrel::test::peerClosed(beyondShareToo));
    EXPECT_EQ(log.count("Refusing connections from 127.0.0.1: it holds 2, its share"), 1u);
    EXPECT_EQ(budget->getOpenConnections(asio::ip::make_address("127.0.0.1")), 2u);

    // Other hosts still get in, up to the budget.
    auto other = connectFrom("127.0.0.2");
    auto otherToo = connectFrom("127.0.0.3");
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return connectionCount() == 4; }));
    // The budget is full and makeRoom is still false, so this client is closed.
    auto refused = connectFrom("127.0.0.4");
    EXPECT_TRUE(tandrel::test::peerClosed(refused));

    makeRoom = true;
    auto admitted = connectFrom("127.0.0.4");
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return connectionCount() == 5; }));
    EXPECT_TRUE(tandrel::test::peerClosed(first));
    EXPECT_EQ(budget->getOpenConnections(), 4u);
    EXPECT_EQ(budget->getOpenConnections(asio::ip::make_address("127.0.0.1")), 1u);
    capped.stop();
}

} // namespace
