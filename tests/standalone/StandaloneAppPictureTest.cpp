// test-labels: integration avahi app
// A picture of the built standalone program while a sender plays to it, taken from the
// virtual display with an X screenshot tool (scrot), for a person to look at: the sender's
// row with its title, artist, album, progress and album art. The test checks that the art
// is on the screen; the picture is written next to the test program
// (standalone-sender-playing.png).
#include "support/Rendering.h"
#include "support/ScriptedSender.h"
#include "support/SpawnedProcess.h"
#include "support/StandaloneAppProcess.h"
#include "support/StandaloneAppStage.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <iostream>
#include <limits>
#include <sys/wait.h>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using namespace tandrel::test;

constexpr int artSize = 240;

/** One DAAP item: tag, big-endian length, bytes. */
std::string daapItem(const std::string& tag, const std::string& value)
{
    std::string item = tag;
    const auto size = static_cast<std::uint32_t>(value.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        item += static_cast<char>((size >> shift) & 0xff);
    return item + value;
}

/** The fewest pixels in the picture near any one of the test image's four colours: all
    four are there only where the art is shown. */
int leastArtColourCount(const juce::Image& picture)
{
    int least = std::numeric_limits<int>::max();
    for (const auto corner : { juce::Point<int>(0, 0), { artSize - 1, 0 }, { 0, artSize - 1 }, { artSize - 1, artSize - 1 } })
        least = std::min(least, countPixelsNear(picture, picture.getBounds(),
                                                testImageColour(corner.x, corner.y, artSize, artSize), 24));
    return least;
}

/** The whole virtual display as the X server shows it, through scrot. */
juce::Image screenshot(const std::string& display, const juce::File& file)
{
    file.deleteFile();
    SpawnedProcess scrot({ { "scrot", "--overwrite", file.getFullPathName().toStdString() }, { { "DISPLAY", display } }, {}, {}, -1 });
    if (!scrot.started())
        return {};
    const auto status = scrot.waitForExit(10s);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return {};
    return juce::ImageFileFormat::loadFrom(file);
}

TEST(StandaloneAppPicture, SendersRowWhilePlaying)
{
    if (!juce::File("/usr/bin/scrot").existsAsFile())
        GTEST_SKIP() << "scrot is not installed (scripts/setup installs it)";
    const StandaloneAppStage stage;
    if (!stage.unavailableReason().empty())
        GTEST_SKIP() << stage.unavailableReason();

    StandaloneAppProcess app(stage.appOptions(juce::File(TANDREL_STANDALONE_APP)));
    ASSERT_TRUE(app.seedSavedState("Studio Receiver"));
    ASSERT_TRUE(app.start()) << app.output();
    ASSERT_TRUE(app.waitForOutput("Advertise AirplayServer with name: Studio Receiver")) << app.output();

    ScriptedSender::Identity identity;
    identity.name = "Kitchen iPad";
    ScriptedSender sender(asio::ip::make_address("127.0.0.1"), app.getPort(), identity);
    sender.receiverKey = RsaPublicKey::fromFile(juce::File(TANDREL_RECEIVER_PUBLIC_KEY));
    ASSERT_TRUE(sender.options());
    const auto announce = sender.announce();
    ASSERT_TRUE(announce && announce->status == 200) << app.output();
    const auto setup = sender.setup();
    ASSERT_TRUE(setup && setup->status == 200);
    const auto udpPort = setup->serverPort();
    ASSERT_NE(udpPort, 0) << setup->head;
    ASSERT_EQ(sender.record()->status, 200);
    ASSERT_EQ(sender.setParameter("text/parameters", "volume: -8.000000\r\n")->status, 200);
    const auto metadata = daapItem("minm", "Harbour Lights") + daapItem("asar", "The Night Ferries")
                          + daapItem("asal", "Northern Crossings");
    ASSERT_EQ(sender.setParameter("application/x-dmap-tagged", daapItem("mlit", metadata))->status, 200);
    ASSERT_EQ(sender.setParameter("image/jpeg", testJpeg(artSize, artSize))->status, 200);

    // Playing, 83 s into a track of 3:35, while the picture is taken.
    constexpr std::uint32_t firstTimestamp = 4'000'000;
    const auto progress = "progress: " + std::to_string(firstTimestamp - 83 * 44'100) + "/"
                          + std::to_string(firstTimestamp) + "/" + std::to_string(firstTimestamp + 132 * 44'100) + "\r\n";
    ASSERT_EQ(sender.setParameter("text/parameters", progress)->status, 200);

    std::atomic<bool> stop { false };
    std::thread streaming([&] {
        std::uint32_t timestamp = firstTimestamp;
        while (!stop)
        {
            sender.streamAudio(udpPort, timestamp, 25, 7'900us);
            timestamp += 25 * 352;
        }
    });

    const auto file = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                          .getSiblingFile("standalone-sender-playing.png");
    juce::Image picture;
    int artPixels = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + 15s;
         artPixels < 1000 && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms))
    {
        picture = screenshot(stage.displayName(), file);
        if (picture.isValid())
            artPixels = leastArtColourCount(picture);
    }
    stop = true;
    streaming.join();
    sender.teardown();

    ASSERT_TRUE(picture.isValid()) << "no screenshot from scrot";
    EXPECT_GE(artPixels, 1000) << "the sender's album art is not on the screen\n" << app.output();
    std::cout << "standalone picture: " << file.getFullPathName() << std::endl;
    app.quit(SIGTERM);
}
} // namespace
