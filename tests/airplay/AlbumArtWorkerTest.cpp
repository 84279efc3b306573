// test-labels: unit asan tsan

#include "airplay/AlbumArtWorker.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{
/** A decode that the test controls: it records the images it is given and, while the
    test holds it, keeps the worker busy with the one it has, as a long decode would. Each
    image is a 1-pixel-high picture as wide as its bytes are long, so that deliveries show
    which image they are. */
class ControlledDecode
{
public:
    AlbumArtWorker::Settings settings(std::size_t maxWaitingBytes = 64 * 1024 * 1024)
    {
        AlbumArtWorker::Settings s;
        s.maxWaitingBytes = maxWaitingBytes;
        s.decode = [this](const std::string&, const MappedBuffer& bytes, const std::atomic<bool>& abandon) {
            std::unique_lock lock(mutex);
            decoded.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            changed.notify_all();
            // The abandon flag is polled, as the real decoder does between row groups; bounded,
            // so that a worker that never abandons fails the test instead of hanging it.
            const auto giveUp = std::chrono::steady_clock::now() + 60s;
            while (held && !abandon && std::chrono::steady_clock::now() < giveUp)
                changed.wait_for(lock, 5ms);
            sawAbandon = abandon;
            return juce::Image(juce::Image::RGB, static_cast<int>(bytes.size()), 1, true);
        };
        return s;
    }

    AlbumArtWorker::Delivery deliveryAs(const std::string& name)
    {
        return [this, name](juce::Image image) {
            const std::lock_guard lock(mutex);
            delivered.push_back(image.isValid() ? name + " " + std::to_string(image.getWidth()) : name + " none");
            changed.notify_all();
        };
    }

    void waitUntilDecoded(std::size_t count)
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return decoded.size() >= count; }));
    }

    std::vector<std::string> waitUntilDelivered(std::size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return delivered.size() >= count; });
        return delivered;
    }

    void release()
    {
        const std::lock_guard lock(mutex);
        held = false;
        changed.notify_all();
    }

    std::vector<std::string> decodedSoFar()
    {
        const std::lock_guard lock(mutex);
        return decoded;
    }

    bool abandoned()
    {
        const std::lock_guard lock(mutex);
        return sawAbandon;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
    bool sawAbandon = false;
    std::vector<std::string> decoded;
    std::vector<std::string> delivered;
};

MappedBuffer bytesOf(const std::string& text)
{
    MappedBuffer bytes(text.size());
    std::copy(text.begin(), text.end(), bytes.data());
    return bytes;
}

TEST(AlbumArtWorker, ANewerImageReplacesOneThatWaitsAndQueuesTakeTurns)
{
    ControlledDecode decode;
    AlbumArtWorker worker(decode.settings());
    const auto a = worker.makeQueue(), b = worker.makeQueue();

    worker.submit(a, "image/jpeg", bytesOf("a1"), decode.deliveryAs("a1"));
    ASSERT_NO_FATAL_FAILURE(decode.waitUntilDecoded(1));
    // While a1 is being decoded: a2 waits and is replaced by a3; b1 waits in its own queue.
    worker.submit(a, "image/jpeg", bytesOf("a2"), decode.deliveryAs("a2"));
    worker.submit(a, "image/png", bytesOf("a3..."), decode.deliveryAs("a3"));
    worker.submit(b, "image/jpeg", bytesOf("b1.."), decode.deliveryAs("b1"));
    EXPECT_EQ(worker.getWaitingBytes(), 5u + 4u);

    decode.release();
    // b waited while a was busy, so b goes before a's next image.
    EXPECT_EQ(decode.waitUntilDelivered(3), (std::vector<std::string> { "a1 2", "b1 4", "a3 5" }));
    EXPECT_EQ(decode.decodedSoFar(), (std::vector<std::string> { "a1", "b1..", "a3..." }));
    EXPECT_EQ(worker.getWaitingBytes(), 0u);
}

TEST(AlbumArtWorker, NoImageIsDeliveredInItsTurnWithoutADecode)
{
    ControlledDecode decode;
    AlbumArtWorker worker(decode.settings());
    const auto a = worker.makeQueue();

    worker.submit(a, "image/jpeg", bytesOf("a1"), decode.deliveryAs("a1"));
    ASSERT_NO_FATAL_FAILURE(decode.waitUntilDecoded(1));
    worker.submit(a, "image/none", {}, decode.deliveryAs("removed"));
    decode.release();

    // After the cover sent before it, never before: the row ends without art.
    EXPECT_EQ(decode.waitUntilDelivered(2), (std::vector<std::string> { "a1 2", "removed none" }));
    EXPECT_EQ(decode.decodedSoFar().size(), 1u);
}

TEST(AlbumArtWorker, DroppedImagesAndImagesBeyondTheWaitingBoundAreNeverDelivered)
{
    tandrel::test::LogCapture log;
    ControlledDecode decode;
    AlbumArtWorker worker(decode.settings(100));
    const auto a = worker.makeQueue(), b = worker.makeQueue();

    worker.submit(a, "image/jpeg", bytesOf("a1"), decode.deliveryAs("a1"));
    ASSERT_NO_FATAL_FAILURE(decode.waitUntilDecoded(1));
    worker.submit(a, "image/jpeg", bytesOf(std::string(60, 'a')), decode.deliveryAs("a2"));
    worker.submit(b, "image/jpeg", bytesOf(std::string(60, 'b')), decode.deliveryAs("b1"));
    EXPECT_TRUE(log.contains("Album art (image/jpeg, 60 bytes) not decoded: 60 bytes of album art already wait"));
    // A newer image of the same queue takes the place of the one it replaces.
    worker.submit(a, "image/jpeg", bytesOf(std::string(90, 'a')), decode.deliveryAs("a3"));
    EXPECT_EQ(worker.getWaitingBytes(), 90u);

    worker.dropWaiting(a); // its connection went
    EXPECT_EQ(worker.getWaitingBytes(), 0u);
    decode.release();
    EXPECT_EQ(decode.waitUntilDelivered(1), (std::vector<std::string> { "a1 2" }));

    // The queues go on as before.
    worker.submit(b, "image/jpeg", bytesOf("b2"), decode.deliveryAs("b2"));
    EXPECT_EQ(decode.waitUntilDelivered(2), (std::vector<std::string> { "a1 2", "b2 2" }));
}

TEST(AlbumArtWorker, DestroyingItAbandonsTheRunningDecodeAndDropsWhatWaits)
{
    ControlledDecode decode;
    auto worker = std::make_unique<AlbumArtWorker>(decode.settings());
    const auto a = worker->makeQueue(), b = worker->makeQueue();
    worker->submit(a, "image/jpeg", bytesOf("a1"), decode.deliveryAs("a1"));
    ASSERT_NO_FATAL_FAILURE(decode.waitUntilDecoded(1));
    worker->submit(a, "image/jpeg", bytesOf("a2"), decode.deliveryAs("a2"));
    worker->submit(b, "image/jpeg", bytesOf("b1"), decode.deliveryAs("b1"));

    // Quitting does not wait for the held decode to finish on its own.
    worker.reset();
    EXPECT_TRUE(decode.abandoned());
    EXPECT_EQ(decode.decodedSoFar(), (std::vector<std::string> { "a1" }));
    EXPECT_TRUE(decode.waitUntilDelivered(0).empty());
}

TEST(AlbumArtWorker, ADeliveryThatThrowsDoesNotEndTheWorker)
{
    tandrel::test::LogCapture log;
    ControlledDecode decode;
    decode.release();
    AlbumArtWorker worker(decode.settings());
    const auto a = worker.makeQueue(), b = worker.makeQueue();
    worker.submit(a, "image/jpeg", bytesOf("a1"), [](juce::Image) { throw std::runtime_error("no room"); });
    worker.submit(b, "image/jpeg", bytesOf("b1"), decode.deliveryAs("b1"));
    EXPECT_EQ(decode.waitUntilDelivered(1), (std::vector<std::string> { "b1 2" }));
    EXPECT_TRUE(log.contains("not decoded: no room"));
}
} // namespace
