// test-labels: unit asan tsan

#include "network/SharedIoContext.h"
#include "network/TcpConnection.h"

#include "support/MessagePump.h"
#include "support/NetworkTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

using tandrel::test::NetworkLog;

namespace
{
// A complete RTSP head of 31 bytes that ends in the blank line "\r\n\r\n", which every read in
// this file waits for.
const std::string head = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";

/** What the callbacks of connections saw. They run on network threads and may outlive the
    test (a connection with a pending read lives until the read ends), so they hold this
    by shared pointer. */
struct Observed : std::enable_shared_from_this<Observed>
{
    // The counters are atomic because callbacks bump them on network threads while the test thread
    // polls them without the mutex.
    std::atomic<int> disconnects { 0 };
    std::atomic<int> reads { 0 };
    // Guards lastBuffer, which callbacks write and buffer() reads from different threads.
    mutable std::mutex mutex;
    std::string lastBuffer;

    // Captures a shared pointer to this object, so it lives as long as the callback does.
    // shared_from_this requires the object to be owned by a shared_ptr, as observedPointer owns
    // it.
    TcpConnection::ReadCallback recorder()
    {
        return [self = shared_from_this()](asio::streambuf& buffer) {
            std::lock_guard lock(self->mutex);
            // Copies every readable byte without consuming any, so what the connection left in the
            // buffer is recorded as it was.
            self->lastBuffer.assign(static_cast<const char*>(buffer.data().data()), buffer.size());
            ++self->reads;
        };
    }

    TcpConnection::BodyCallback bodyRecorder()
    {
        // The MappedBuffer is taken by value, so its bytes are copied before it goes out of scope
        // at the end of the callback.
        return [self = shared_from_this()](MappedBuffer body) {
            std::lock_guard lock(self->mutex);
            self->lastBuffer.assign(reinterpret_cast<const char*>(body.data()), body.size());
            ++self->reads;
        };
    }

    // Returns a copy taken under the lock, so a caller never sees a string that a callback is
    // still assigning.
    std::string buffer() const
    {
        std::lock_guard lock(mutex);
        return lastBuffer;
    }
};

/** A dual-stack acceptor on the shared network context, and clients of it. */
class TcpConnectionTest : public testing::Test
{
protected:
    // The client socket belongs to clientContext, which no thread runs, so it is used only
    // synchronously. The server connection runs on the shared context.
    struct Pair
    {
        asio::ip::tcp::socket client;
        std::shared_ptr<TcpConnection> server;
    };

    // The client connects first, so the synchronous accept finds the connection already queued.
    // Each server's end is counted in the shared `observed`, and tests that need separate counts
    // replace onDisconnected.
    Pair connect(const TcpConnection::Limits& limits = {})
    {
        auto client = tandrel::test::connectClient(clientContext, asio::ip::make_address("127.0.0.1"),
                                                   acceptor.local_endpoint().port());
        auto server = std::make_shared<TcpConnection>(acceptor.accept(), limits);
        // Holds the shared pointer, not the fixture, because the callback can run after the
        // fixture is gone.
        server->onDisconnected = [seen = observedPointer] { ++seen->disconnects; };
        return { std::move(client), std::move(server) };
    }

    static void send(asio::ip::tcp::socket& socket, const std::string& data)
    {
        asio::error_code ignored; // a peer that was cut off may fail here
        asio::write(socket, asio::buffer(data), ignored);
    }

    // Made before the network context, so it outlives the workers.
    NetworkLog log;
    asio::io_context clientContext;
    // Port 0 lets the system pick a free port. The IPv6 any-address takes IPv4 clients as well,
    // which is how connect() reaches it through 127.0.0.1.
    asio::ip::tcp::acceptor acceptor { getSharedIoContext().ioContext,
                                       { asio::ip::address_v6::any(), 0 } };
    std::shared_ptr<Observed> observedPointer = std::make_shared<Observed>();
    // A plain reference for the test bodies; callbacks hold observedPointer instead.
    Observed& observed = *observedPointer;
};

TEST_F(TcpConnectionTest, ReadUntilCallsBackOnceWhenAHeadSplitOverTwoWritesIsComplete)
{
    auto [client, server] = connect();
    // The second argument matches the delimiter's length in every call in this file.
    server->asyncReadUntil("\r\n\r\n", 4, observed.recorder());

    // The first 25 bytes end after "CSeq:" and hold no blank line yet, so no callback may run.
    send(client, head.substr(0, 25));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(observed.reads, 0);
    // Finishes the head and adds three more bytes. The comparison below checks only the head's
    // length, since those bytes can sit in the buffer behind it.
    send(client, head.substr(25) + "abc");

    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return observed.reads == 1; }));
    EXPECT_EQ(observed.buffer().substr(0, head.size()), head);
    // The trailing "abc" must not set off a second callback.
    tandrel::test::pumpFor(20ms);
    EXPECT_EQ(observed.reads, 1);
}

TEST_F(TcpConnectionTest, CountedReadTakesWhatIsBufferedAndWaitsForTheRest)
{
    auto [client, server] = connect();
    std::string consumed;
    std::atomic<bool> bodyRead { false };
    server->asyncReadUntil("\r\n\r\n", 4, [&, connection = server.get()](asio::streambuf& buffer) {
        // Whatever came in with the head stays in the buffer after the head's 31 bytes are
        // consumed.
        buffer.consume(head.size());
        // asyncRead counts only the bytes still missing. With "0123" already buffered it asks for
        // 6, and its callback then sees all 10.
        connection->asyncRead(10 - buffer.size(), [&](asio::streambuf& full) {
            consumed.assign(static_cast<const char*>(full.data().data()), full.size());
            bodyRead = true;
        });
    });

    send(client, head + "0123");
    std::this_thread::sleep_for(20ms);
    // Only 4 of the 10 bytes have been sent, so the counted read must still be waiting.
    EXPECT_FALSE(bodyRead);
    send(client, "456789");

    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return bodyRead.load(); }));
    EXPECT_EQ(consumed, "0123456789");
}

TEST_F(TcpConnectionTest, ReadOfZeroBytesCallsBackAtOnce)
{
    auto [client, server] = connect();
    // A count of zero needs nothing from the client, so the callback runs without any send.
    server->asyncRead(0, observed.recorder());
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return observed.reads == 1; }));
}

TEST_F(TcpConnectionTest, LargeWriteArrivesIntact)
{
    auto [client, server] = connect();
    std::string data(100'000, '\0');
    // The bytes change with their position, so a chunk that goes missing, repeats or arrives out
    // of order shows in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);

    // A write of zero bytes must neither disturb the stream nor log an error.
    server->write(data.data(), 0);
    server->write(data.data(), data.size());

    EXPECT_EQ(tandrel::test::readExactly(client, data.size()), data);
    EXPECT_FALSE(log.contains("Write error"));
}

TEST_F(TcpConnectionTest, WritesFromACallbackGoOutInOrder)
{
    auto [client, server] = connect();
    // Both writes are issued back to back from a network thread and must reach the client in the
    // order they were issued, 12 bytes in all.
    server->asyncReadUntil("\r\n\r\n", 4, [connection = server.get()](asio::streambuf&) {
        connection->write("first ", 6);
        connection->write("second", 6);
    });
    send(client, head);
    EXPECT_EQ(tandrel::test::readExactly(client, 12), "first second");
}

struct PeerEndCase
{
    const char* name;
    bool reset;

    friend void PrintTo(const PeerEndCase& c, std::ostream* os) { *os << c.name; }
};

class PeerEnds : public TcpConnectionTest, public testing::WithParamInterface<PeerEndCase>
{
};

TEST_P(PeerEnds, IsReportedOnceAndCallsNoReadCallback)
{
    auto [client, server] = connect();
    // Half a head is sent so that a read is pending when the peer goes away.
    server->asyncReadUntil("\r\n\r\n", 4, observed.recorder());
    send(client, "OPTIONS * RTSP/1.0\r\n");
    std::this_thread::sleep_for(20ms);

    if (GetParam().reset)
        client.set_option(asio::socket_base::linger(true, 0));
    client.close();

    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return observed.disconnects == 1; }));
    // Exactly one log line, for both kinds of ending.
    EXPECT_EQ(log.count("Session disconnected"), 1u);

    // A read armed on the ended connection reports nothing more.
    server->asyncReadUntil("\r\n\r\n", 4, observed.recorder());
    tandrel::test::pumpFor(50ms);
    EXPECT_EQ(observed.disconnects, 1);
    EXPECT_EQ(observed.reads, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, PeerEnds,
                         testing::Values(PeerEndCase { "orderly close", false }, PeerEndCase { "reset", true }),
                         [](const auto& info) { return info.param.reset ? "Reset" : "Close"; });

TEST_F(TcpConnectionTest, LocalCloseEndsThePendingReadWithoutReportingIt)
{
    auto [client, server] = connect();
    server->asyncReadUntil("\r\n\r\n", 4, observed.recorder());
    // Gives the read time to be pending before the local close ends it.
    std::this_thread::sleep_for(20ms);

    server->close();

    // Closing is how a session ends and the receiver shuts down: no error is logged.
    EXPECT_TRUE(log.waitFor("Read cancelled: the connection was closed"));
    EXPECT_FALSE(log.contains("Read error"));
    // The client still sees its side end.
    EXPECT_TRUE(tandrel::test::peerClosed(client));
    tandrel::test::pumpFor(20ms);
    // A close made by this side is not reported through onDisconnected.
    EXPECT_EQ(observed.disconnects, 0);
    EXPECT_EQ(observed.reads, 0);
}

struct HeadBoundCase
{
    const char* name;
    std::size_t bytesBeforeDelimiter;
    bool withDelimiter;
    bool accepted;

    friend void PrintTo(const HeadBoundCase& c, std::ostream* os) { *os << c.name; }
};

class HeadBound : public TcpConnectionTest, public testing::WithParamInterface<HeadBoundCase>
{
};

TEST_P(HeadBound, CutsOffAHeadLongerThan64KiB)
{
    auto [client, server] = connect();
    server->asyncReadUntil("\r\n\r\n", 4, observed.recorder());

    // The bound covers the delimiter. 65,532 bytes plus 4 delimiter bytes make 65,536 and are
    // accepted, while 65,533 plus 4 make 65,537 and are cut off. The endless case sends a million
    // bytes with no delimiter at all.
    std::string data(GetParam().bytesBeforeDelimiter, 'a');
    if (GetParam().withDelimiter)
        data += "\r\n\r\n";
    send(client, data);

    if (GetParam().accepted)
    {
        ASSERT_TRUE(tandrel::test::pumpUntil([&] { return observed.reads == 1; }));
        // The callback sees exactly the bytes sent, with nothing left out.
        EXPECT_EQ(observed.buffer().size(), data.size());
        EXPECT_EQ(observed.disconnects, 0);
    }
    else
    {
        ASSERT_TRUE(tandrel::test::pumpUntil([&] { return observed.disconnects == 1; }));
        EXPECT_EQ(observed.reads, 0);
        EXPECT_TRUE(log.contains("Request head exceeds 65536 bytes"));
        EXPECT_TRUE(tandrel::test::peerClosed(client));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HeadBound,
                         testing::Values(HeadBoundCase { "ExactlyAtTheBound", 65'536 - 4, true, true },
                                         HeadBoundCase { "OneByteOver", 65'536 - 3, true, false },
                                         HeadBoundCase { "EndlessHead", 1'000'000, false, false }),
                         [](const auto& info) { return std::string(info.param.name); });

struct StallCase
{
    const char* name;
    std::string sent; // then nothing more
    std::size_t bodyLength;
    bool intoMapping = false;

    friend void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }
};

class Stall : public TcpConnectionTest, public testing::WithParamInterface<StallCase>
{
};

TEST_P(Stall, EndsTheConnectionAtTheReadDeadline)
{
    TcpConnection::Limits limits;
    // Every stall case stops sending well before this 100 ms deadline.
    limits.readTimeout = 100ms;
    auto [client, server] = connect(limits);
    // Captures `this` so that GetParam() can be reached from the network thread.
    server->asyncReadUntil("\r\n\r\n", 4, [this, connection = server.get()](asio::streambuf& buffer) {
        buffer.consume(head.size());
        // The body read also waits for more than arrives. In the body cases only 5 of the 100 body
        // bytes are sent, so neither kind of read can complete.
        if (GetParam().intoMapping)
            connection->asyncReadBody(GetParam().bodyLength, observed.bodyRecorder());
        else
            connection->asyncRead(GetParam().bodyLength, observed.recorder());
    });

    send(client, GetParam().sent);

    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return observed.disconnects == 1; }));
    EXPECT_TRUE(log.contains("Peer too slow"));
    // Neither the head callback of a partial head nor a partial body reaches a read callback.
    EXPECT_EQ(observed.reads, 0);
    EXPECT_TRUE(tandrel::test::peerClosed(client));
}

INSTANTIATE_TEST_SUITE_P(Table, Stall,
                         testing::Values(StallCase { "MidHead", "OPTIONS * RTSP/1.0\r\n", 0 },
                                         StallCase { "MidBody", head + "01234", 100 },
                                         StallCase { "MidBodyIntoAMapping", head + "01234", 100, true }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpConnectionTest, AnIdleConnectionWaitsForItsNextRequestPastTheReadDeadline)
{
    TcpConnection::Limits limits;
    limits.readTimeout = 30ms;
    auto [client, server] = connect(limits);
    server->asyncReadUntil("\r\n\r\n", 4, observed.recorder());

    // Five times the deadline passes with no bytes sent. The connection must still be open, unlike
    // the MidHead stall, which had sent part of a head.
    tandrel::test::pumpFor(150ms);
    send(client, head);

    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return observed.reads == 1; }));
    EXPECT_EQ(observed.disconnects, 0);
}

TEST_F(TcpConnectionTest, WriteToAPeerThatDoesNotReadGivesUpAtTheDeadlineAndEndsTheConnection)
{
    TcpConnection::Limits limits;
    limits.writeTimeout = 100ms;
    auto [client, server] = connect(limits);
    server->asyncReadUntil("\r\n\r\n", 4, observed.recorder());

    const std::string data(64 * 1024 * 1024, 'x'); // far more than both socket buffers hold
    // The log is checked straight after write returns, with no wait, so by then the write has
    // given up and logged its error.
    server->write(data.data(), data.size());

    EXPECT_TRUE(log.contains("Write error"));
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return observed.disconnects == 1; }));
}

TEST_F(TcpConnectionTest, ThePoolServesNewConnectionsWhileManyPeersStall)
{
    // Twice as many stalled connections as there are workers. If a pending read tied up a worker,
    // none would be left for the new connection.
    const auto stalled = 2 * SharedIoContext::workerCount();
    std::vector<Pair> stalledPairs;
    for (unsigned int i = 0; i < stalled; ++i)
    {
        auto pair = connect();
        pair.server->asyncReadUntil("\r\n\r\n", 4, [connection = pair.server.get()](asio::streambuf& buffer) {
            buffer.consume(head.size());
            // Asks for 1000 more bytes that never come.
            connection->asyncRead(1000, [](asio::streambuf&) {});
        });
        // Half stall in the head, half in the body.
        send(pair.client, i % 2 == 0 ? "OPTIONS * RTSP/1.0\r\n" : head + "012");
        // Kept in the vector so that the stalled clients stay connected until the test ends.
        stalledPairs.push_back(std::move(pair));
    }

    auto [client, server] = connect();
    server->asyncReadUntil("\r\n\r\n", 4, [connection = server.get()](asio::streambuf& buffer) {
        // Takes in the whole head before answering, so nothing is left for a later read.
        buffer.consume(buffer.size());
        connection->write("answer", 6);
    });
    send(client, head);

    EXPECT_EQ(tandrel::test::readExactly(client, 6), "answer");
    // All servers here share `observed`, so none of them, the stalled ones included, has reported
    // an end by now.
    EXPECT_EQ(observed.disconnects, 0);
}

TEST_F(TcpConnectionTest, EndpointsAreThoseOfTheAcceptAndSurviveClose)
{
    auto [client, server] = connect();

    // The IPv4 peer of the dual-stack acceptor reads as plain IPv4.
    EXPECT_EQ(server->getRemoteAddress(), asio::ip::make_address("127.0.0.1"));
    // The server's remote port is the client's local port, and the local side is the acceptor's
    // port.
    EXPECT_EQ(server->getRemotePort(), client.local_endpoint().port());
    EXPECT_EQ(server->getLocalAddress(), asio::ip::make_address("127.0.0.1"));
    EXPECT_EQ(server->getLocalPort(), acceptor.local_endpoint().port());

    // Read again after both ends close, when the socket itself can no longer be asked.
    const auto remotePort = server->getRemotePort();
    server->close();
    client.close();
    tandrel::test::pumpFor(20ms);
    EXPECT_EQ(server->getRemotePort(), remotePort);
    EXPECT_EQ(server->getRemoteAddress(), asio::ip::make_address("127.0.0.1"));
}

TEST_F(TcpConnectionTest, UidsCountUpOnePerConnection)
{
    auto first = connect();
    auto second = connect();
    auto third = connect();
    // Connections made one after another get consecutive uids.
    EXPECT_EQ(second.server->uid, first.server->uid + 1);
    EXPECT_EQ(third.server->uid, first.server->uid + 2);
}

TEST_F(TcpConnectionTest, AThrowingCallbackEndsTheConnectionAndNotTheWorker)
{
    auto [client, server] = connect();
    // The exception escapes the callback on a network thread. It has to end this connection, be
    // logged with its message, and leave the worker running.
    server->asyncReadUntil("\r\n\r\n", 4, [](asio::streambuf&) { throw std::runtime_error("broken handler"); });
    send(client, head);

    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return observed.disconnects == 1; }));
    EXPECT_TRUE(log.contains("broken handler"));
    EXPECT_TRUE(tandrel::test::peerClosed(client));
}

TEST_F(TcpConnectionTest, ABodyBeyondTheHeadAllowanceIsChargedToTheBudgetAndHandedBackBeforeTheNextHead)
{
    // The second limit caps the bytes held by read buffers across all connections: BodyOverrun's
    // message shows 262144 for a limit of 256 KiB.
    auto budget = std::make_shared<ConnectionBudget>(ConnectionBudget::Limits { 8, 64 * 1024 * 1024 });
    TcpConnection::Limits limits;
    limits.budget = budget;
    auto [client, server] = connect(limits);
    const std::string body(1024 * 1024, 'b');
    const std::string next = "GET_PARAMETER * RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    // Shared so that the callback, which runs on a network thread, can record the charge while the
    // whole body sits in the buffer.
    auto chargedForBody = std::make_shared<std::atomic<std::size_t>>(0);

    server->asyncReadUntil("\r\n\r\n", 4, [&, connection = server.get()](asio::streambuf& buffer) {
        buffer.consume(head.size());
        // As in the counted read above, this asks only for the part of the 1 MiB body not yet
        // buffered.
        connection->asyncRead(body.size() - buffer.size(), [&, connection](asio::streambuf& full) {
            *chargedForBody = budget->getBufferedBytes();
            // Consumes exactly the body and leaves the next head in the buffer for the read armed
            // next.
            full.consume(body.size());
            connection->asyncReadUntil("\r\n\r\n", 4, observed.recorder());
        });
    });
    send(client, head + body + next);

    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return observed.reads == 1; }));
    EXPECT_EQ(observed.buffer(), next); // what followed the body survives the shrinking
    // While the body filled the buffer, part of it was charged to the budget.
    EXPECT_GT(*chargedForBody, 0u);
    // All of it is handed back once the body is consumed and the next head is being read.
    EXPECT_EQ(budget->getBufferedBytes(), 0u);
    EXPECT_EQ(budget->getOpenConnections(), 1u);
}

TEST_F(TcpConnectionTest, ABodyReadIntoAMappingArrivesWholeAndLeavesWhatFollowsInTheBuffer)
{
    auto budget = std::make_shared<ConnectionBudget>(ConnectionBudget::Limits { 8, 64 * 1024 * 1024 });
    TcpConnection::Limits limits;
    limits.budget = budget;
    auto [client, server] = connect(limits);
    std::string body(1024 * 1024 + 3, '\0');
    // A position-dependent pattern over 1 MiB plus 3 bytes, so a chunk that is lost or moved
    // shows.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 31 % 251);
    const std::string next = "GET_PARAMETER * RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    auto received = std::make_shared<Observed>();

    server->asyncReadUntil("\r\n\r\n", 4, [&, connection = server.get()](asio::streambuf& buffer) {
        buffer.consume(head.size());
        auto record = received->bodyRecorder();
        // Unlike asyncRead, asyncReadBody is given the whole body length, including the bytes
        // already buffered with the head.
        connection->asyncReadBody(body.size(), [&, connection, record](MappedBuffer mapped) {
            record(std::move(mapped));
            connection->asyncReadUntil("\r\n\r\n", 4, observed.recorder());
        });
    });
    // Part of the body comes with the head, the rest later together with the next head.
    send(client, head + body.substr(0, 1000));
    std::this_thread::sleep_for(20ms);
    // The rest of the body comes together with the next head, which has to stay buffered for the
    // read that follows.
    send(client, body.substr(1000) + next);

    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return observed.reads == 1; }));
    EXPECT_EQ(received->reads, 1);
    // Compared with == so that a failure prints only the size, not a megabyte of bytes.
    EXPECT_TRUE(received->buffer() == body) << received->buffer().size() << " bytes received";
    EXPECT_EQ(observed.buffer(), next);
    // Charged while it arrived, and handed back with the body.
    EXPECT_GT(budget->getPeakBufferedBytes(), 0u);
    EXPECT_EQ(budget->getBufferedBytes(), 0u);
}

struct BodyReadCase
{
    const char* name;
    bool intoMapping;

    friend void PrintTo(const BodyReadCase& c, std::ostream* os) { *os << c.name; }
};

class BodyOverrun : public TcpConnectionTest, public testing::WithParamInterface<BodyReadCase>
{
};

TEST_P(BodyOverrun, EndsTheConnection)
{
    constexpr std::size_t maxBuffered = 256 * 1024;
    // Allows 256 KiB, while the body is 1 MiB.
    auto budget = std::make_shared<ConnectionBudget>(ConnectionBudget::Limits { 8, maxBuffered });
    TcpConnection::Limits limits;
    limits.budget = budget;
    auto [client, server] = connect(limits);
    const std::string body(1024 * 1024, 'b');
    server->asyncReadUntil("\r\n\r\n", 4, [&, connection = server.get()](asio::streambuf& buffer) {
        buffer.consume(head.size());
        if (GetParam().intoMapping)
            connection->asyncReadBody(body.size(), observed.bodyRecorder());
        else
            connection->asyncRead(body.size() - buffer.size(), observed.recorder());
    });
    send(client, head + body);

    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return observed.disconnects == 1; }));
    EXPECT_TRUE(log.contains("Read buffers of all connections would hold more than 262144 bytes"));
    EXPECT_EQ(observed.reads, 0);
    EXPECT_TRUE(tandrel::test::peerClosed(client));
    // The connection ends before its charge would pass the limit, not after.
    EXPECT_LE(budget->getPeakBufferedBytes(), maxBuffered);
    // Polled, because the charge is handed back after the connection ends.
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return budget->getBufferedBytes() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Table, BodyOverrun,
                         testing::Values(BodyReadCase { "IntoTheBuffer", false },
                                         BodyReadCase { "IntoAMapping", true }),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeptBodyCase
{
    const char* name;
    bool holderKept; // the connection that holds most of the budget with a stalled body

    friend void PrintTo(const KeptBodyCase& c, std::ostream* os) { *os << c.name; }
};

class KeptBody : public TcpConnectionTest, public testing::WithParamInterface<KeptBodyCase>
{
};

// A kept connection's body finds the budget nearly full: the connection that holds it gives
// way unless it is kept too; then the body is dropped instead. The kept connection always
// stays and reads on.
TEST_P(KeptBody, TakesTheRoomOfAConnectionNotKeptElseIsDroppedAndTheConnectionStays)
{
    const auto& c = GetParam();
    // Allows 512 KiB. The holder's 500 KiB and the newcomer's 300 KiB body together make 800 KiB,
    // which does not fit.
    constexpr std::size_t maxBuffered = 512 * 1024;
    auto budget = std::make_shared<ConnectionBudget>(ConnectionBudget::Limits { 8, maxBuffered });
    TcpConnection::Limits limits;
    limits.budget = budget;

    auto holder = connect(limits);
    auto holderObserved = std::make_shared<Observed>();
    // A counter of its own, so that the holder's end is told apart from the kept connection's,
    // which is counted in `observed`.
    holder.server->onDisconnected = [seen = holderObserved] { ++seen->disconnects; };
    if (c.holderKept)
        holder.server->keepOverBudget();
    // A 1 MiB body of which only 500 KiB is sent and no head, so this read never completes and its
    // charge stays until the connection ends.
    holder.server->asyncReadBody(1024 * 1024, holderObserved->bodyRecorder());
    send(holder.client, std::string(500 * 1024, 'h'));
    // Waits until most of the holder's bytes are charged before the second connection sends.
    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return budget->getBufferedBytes() > 400 * 1024; }));

    auto [client, server] = connect(limits);
    // The connection that must stay, whichever case runs.
    server->keepOverBudget();
    std::string body(300 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 31 % 251);
    auto received = std::make_shared<Observed>();
    // Records the body, or the empty buffer handed over when the body is dropped, and then reads
    // the head that follows it.
    server->asyncReadBody(body.size(), [&, connection = server.get(), record = received->bodyRecorder()](MappedBuffer b) {
        record(std::move(b));
        connection->asyncReadUntil("\r\n\r\n", 4, observed.recorder());
    });
    // 300 KiB is 307,200 bytes, the size in the drop message below.
    send(client, body + head);

    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return observed.reads == 1; }));
    EXPECT_EQ(observed.buffer(), head);
    EXPECT_EQ(observed.disconnects, 0);
    EXPECT_EQ(received->reads, 1);
    if (c.holderKept)
    {
        // When the body is dropped, its callback still runs once, with no bytes.
        EXPECT_TRUE(received->buffer().empty()) << received->buffer().size() << " bytes received";
        EXPECT_TRUE(log.contains("dropping a body of 307200 bytes, the connection stays"));
        EXPECT_EQ(holderObserved->disconnects, 0);
    }
    else
    {
        EXPECT_TRUE(received->buffer() == body) << received->buffer().size() << " bytes received";
        // Otherwise the holder gives way: its end is reported and its client sees the close.
        EXPECT_TRUE(tandrel::test::pumpUntil([&] { return holderObserved->disconnects == 1; }));
        EXPECT_TRUE(log.contains("gives way to that of a connection that is kept"));
        EXPECT_TRUE(tandrel::test::peerClosed(holder.client));
    }
    // In both cases the holder never receives the rest of its 1 MiB body.
    EXPECT_EQ(holderObserved->reads, 0);
    // In both cases the charge stays within the limit.
    EXPECT_LE(budget->getPeakBufferedBytes(), maxBuffered);
}

INSTANTIATE_TEST_SUITE_P(Table, KeptBody,
                         testing::Values(KeptBodyCase { "HolderNotKept", false }, KeptBodyCase { "HolderKept", true }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpConnectionTest, AnExpiryEndsTheConnectionUnlessCancelledFirst)
{
    auto expiring = connect();
    auto kept = connect();
    auto keptObserved = std::make_shared<Observed>();
    // A counter of its own, so that only the expiring connection's end lands in `observed`.
    kept.server->onDisconnected = [seen = keptObserved] { ++seen->disconnects; };

    expiring.server->asyncReadUntil("\r\n\r\n", 4, observed.recorder());
    kept.server->asyncReadUntil("\r\n\r\n", 4, keptObserved->recorder());
    // The reason given here is written into the log line checked below.
    expiring.server->expireAfter(50ms, "test expiry");
    kept.server->expireAfter(50ms, "test expiry");
    // Cancelled before the 50 ms pass, so this connection must stay.
    kept.server->cancelExpiry();

    ASSERT_TRUE(tandrel::test::pumpUntil([&] { return observed.disconnects == 1; }));
    EXPECT_TRUE(tandrel::test::peerClosed(expiring.client));
    EXPECT_EQ(log.count("Closing the connection: test expiry"), 1u);
    EXPECT_FALSE(log.contains("Read error")); // the read that the expiry ended is not an error

    // Three times the expiry passes before the kept connection is used, so a missed cancel would
    // have ended it by now.
    tandrel::test::pumpFor(150ms);
    send(kept.client, head);
    EXPECT_TRUE(tandrel::test::pumpUntil([&] { return keptObserved->reads == 1; }));
    EXPECT_EQ(keptObserved->disconnects, 0);
    EXPECT_EQ(observed.disconnects, 1);
}

TEST_F(TcpConnectionTest, ReadingWithoutSharedOwnershipThrows)
{
    auto client = tandrel::test::connectClient(clientContext, asio::ip::make_address("127.0.0.1"),
                                               acceptor.local_endpoint().port());
    // Made on the stack, not owned by a shared_ptr, with default limits.
    TcpConnection connection(acceptor.accept());
    // A read needs shared ownership. shared_from_this on an object no shared_ptr owns throws
    // std::bad_weak_ptr.
    EXPECT_THROW(connection.asyncReadUntil("\r\n\r\n", 4, [](asio::streambuf&) {}), std::bad_weak_ptr);
}
} // namespace
