// test-labels: integration avahi app
// The built standalone program under a flood of album art from one sender: a quit signal
// must still end it at once, through the shutdown that saves the state.
#include "support/ScriptedSender.h"
#include "support/StandaloneAppProcess.h"
#include "support/StandaloneAppStage.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/wait.h>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using namespace tandrel::test;

TEST(StandaloneAppCoverFlood, AQuitSignalDoesNotWaitForTheCoversThatAreStillToBeDecoded)
{
    const StandaloneAppStage stage;
    if (!stage.unavailableReason().empty())
        GTEST_SKIP() << stage.unavailableReason();

    StandaloneAppProcess app(stage.appOptions(juce::File(TANDREL_STANDALONE_APP)));
    ASSERT_TRUE(app.seedSavedState("Cover Flood"));
    ASSERT_TRUE(app.start()) << app.output();

    ScriptedSender sender(asio::ip::make_address("127.0.0.1"), app.getPort());
    sender.receiverKey = RsaPublicKey::fromFile(juce::File(TANDREL_RECEIVER_PUBLIC_KEY));
    const auto announce = sender.announce();
    ASSERT_TRUE(announce && announce->status == 200) << app.output();

    // Forty large progressive covers, all answered: decoded on the message thread, each
    // held it for a while and the quit waited behind all of them.
    const auto cover = progressiveJpeg(4096, 4096, 40);
    constexpr int covers = 40;
    std::string flood;
    for (int i = 0; i < covers; ++i)
        flood += fmt::format("SET_PARAMETER * RTSP/1.0\r\nCSeq: {}\r\nContent-Type: image/jpeg\r\n"
                             "Content-Length: {}\r\n\r\n",
                             100 + i, cover.size())
                 + cover;
    sender.sendRaw(flood);
    for (int i = 0; i < covers; ++i)
    {
        const auto answer = sender.readResponse();
        ASSERT_TRUE(answer && answer->status == 200) << "answer " << i;
    }

    ASSERT_TRUE(app.savedStateFile().deleteFile());
    const auto status = app.quit(SIGTERM, 5s);
    ASSERT_TRUE(status) << "still running 5 s after SIGTERM\n" << app.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app.output();
    EXPECT_TRUE(app.savedStateFile().existsAsFile()) << "the state was not saved on the way out";
}
} // namespace
