// test-labels: gui integration asan
// The editor closed while a sender streams to the real receiver, popups wait in the
// queue and a bug report has just gone out: whatever the receiver, the popups, the
// messages and the form still have posted must find the editor gone and do nothing. Run
// under AddressSanitizer: a use after free fails the test.
#include "diagnostics/BugReport.h"
#include "gui/views/MainContentView.h"
#include "gui/views/MainView.h"
#include "gui/views/ReportBugPopupView.h"
#include "gui/views/IApplicationContext.h"
#include "gui/views/IPluginContext.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorTestSupport.h"
#include "support/ComponentLookup.h"
#include "support/HttpsTestServer.h"
#include "support/MessagePump.h"
#include "support/ScriptedSender.h"
#include "support/TemporaryFolder.h"
#include "support/TestImages.h"
#include "support/TestRsaKey.h"
#include "support/XTestPointer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using tandrel::test::findChildNamed;
using tandrel::test::HttpsTestServer;
using tandrel::test::pumpFor;
using tandrel::test::pumpUntil;
using tandrel::test::runPostedMessages;
using tandrel::test::ScriptedSender;

/** The processor's receiver as the editor sees it, except that the DNS-SD service is
    reported missing, so that the editor queues its popup without asking the machine's. */
class ReceiverWithoutDnsSd : public IAirplayServer
{
public:
    explicit ReceiverWithoutDnsSd(AirplayServer& server) : server(server) {}

    ScopedSubscription subscribe(IAirplayServerSubscriber* subscriber) override { return server.subscribe(subscriber); }
    void removeAirplayClientSession(DacpId id) override { server.removeAirplayClientSession(id); }
    void allowAirplayClientSession(DacpId id) override { server.allowAirplayClientSession(id); }
    const juce::String& getAirplayName() override { return server.getAirplayName(); }
    void setAirplayName(const juce::String& name) override { server.setAirplayName(name); }
    void setExclusiveSoloActive(bool active) override { server.setExclusiveSoloActive(active); }
    void setRestrictedAccessActive(bool active) override { server.setRestrictedAccessActive(active); }
    bool isBonjourServiceRunning() override { return false; }

private:
    AirplayServer& server;
};

/** The plug-in's bug report, sent to a local HTTPS server. */
class LocalBugReport : public IPluginContext
{
public:
    LocalBugReport(const HttpsTestServer& server, const juce::File& logs) : report(settingsFor(server, logs)) {}

    BugReport& getBugReport() override { return report; }

private:
    static BugReport::Settings settingsFor(const HttpsTestServer& server, const juce::File& logs)
    {
        BugReport::Settings settings;
        settings.endpoint = juce::String(server.baseUrl());
        settings.logFolder = logs;
        settings.transport.trustedCertificatesPem = server.certificatePem();
        settings.transport.connectionTimeout = 5s;
        settings.transport.deadline = 5s;
        return settings;
    }

    BugReport report;
};

AirplayServer::Settings withTestKey(AirplayServer::Settings settings)
{
    settings.connectionSettings.rsaKeyPem = tandrel::test::TestRsaKey::get().privatePem();
    return settings;
}

/** Made before anything else: X errors are ignored until the window is gone. */
struct XErrorsIgnored
{
    tandrel::test::XTestPointer pointer;
};

class EditorLifetime : public XErrorsIgnored, public testing::Test
{
protected:
    ~EditorLifetime() override
    {
        stopSender();
        editor.reset();
        processor.reset();
        pumpFor(50ms);
    }

    /** A sender that plays, and reports its progress and album art, until told to stop. */
    void startSender(unsigned short port)
    {
        sender = std::thread([this, port] {
            run(port);
            finished = true;
        });
    }

    void run(unsigned short port)
    {
        {
            ScriptedSender s(asio::ip::make_address("127.0.0.1"), port);
            if (!s.options() || !s.announce())
                return;
            const auto setup = s.setup();
            const auto rtpPort = setup ? setup->serverPort() : 0;
            if (rtpPort == 0 || !s.record())
                return;
            s.setParameter("text/parameters", "volume: -6.000000\r\n");
            s.setParameter("image/jpeg", tandrel::test::testJpeg(64, 64));
            std::uint32_t timestamp = 1000;
            for (int round = 0; !stopping; ++round)
            {
                s.setParameter("text/parameters", "progress: 1000/" + std::to_string(timestamp) + "/4000000000\r\n");
                s.streamAudio(rtpPort, timestamp, 8, 2ms);
                timestamp += 8 * 352;
                streamed = round + 1;
            }
            s.teardown();
        }
    }

    void stopSender()
    {
        stopping = true;
        if (sender.joinable())
        {
            // The sender's requests may wait for the message thread.
            while (!pumpUntil([this] { return finished.load(); }, 50ms))
                ;
            sender.join();
        }
    }

    MainContentView& content()
    {
        return dynamic_cast<MainView*>(editor->getMessageContainer().getContent())->getContentView();
    }

    tandrel::test::ProcessorTestEnvironment environment;
    std::unique_ptr<PluginProcessor> processor =
        std::make_unique<PluginProcessor>(withTestKey(environment.serverSettings()));
    ReceiverWithoutDnsSd receiver { processor->getAirplayServer() };
    HttpsTestServer reportServer { [](const HttpsTestServer::Request&) {
        return HttpsTestServer::Answer { 200, "Thank you", {}, false };
    } };
    tandrel::test::TemporaryFolder logs;
    LocalBugReport plugin { reportServer, logs.get() };
    std::unique_ptr<PluginEditor> editor;

    std::thread sender;
    std::atomic<bool> stopping { false };
    std::atomic<int> streamed { 0 };
    std::atomic<bool> finished { false };
};

TEST_F(EditorLifetime, ClosedWhileASenderStreamsPopupsWaitAndAReportGoesOut)
{
    auto& server = processor->getAirplayServer();
    ASSERT_TRUE(pumpUntil([&server] { return server.isRunning(); }));

    editor = std::make_unique<PluginEditor>(*processor, receiver, defaultApplicationContext, plugin);
    // On the screen where there is one, so that the check of the DNS-SD service is posted too.
    if (pointer.unavailableReason().isEmpty())
    {
        editor->setTopLeftPosition(100, 100);
        editor->addToDesktop(0);
        editor->setVisible(true);
        ASSERT_TRUE(pumpUntil([this] { return pointer.isViewable(*editor); }));
    }

    startSender(server.getPort());
    auto& list = content().getClientList();
    ASSERT_TRUE(pumpUntil([&] { return list.getRow(0)->isActive() && streamed >= 2; }, 10s));

    // On the screen the missing DNS-SD service is reported first; Escape closes that popup.
    if (editor->isOnDesktop())
    {
        ASSERT_TRUE(pumpUntil([&] { return content().getShownPopupView() != nullptr; }));
        content().getShownPopupView()->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
        ASSERT_TRUE(pumpUntil([&] { return content().getShownPopupView() == nullptr; }));
    }

    // The bug report form from the about popup, with one more popup waiting behind it.
    findChildNamed<juce::Button>(content().getHeader(), "btnVantorelLogo")->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return content().getShownPopupView() != nullptr; }));
    auto* about = content().getShownPopupView();
    ASSERT_NE(about, nullptr);
    findChildNamed<juce::Button>(*about, "btnReportBug")->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return dynamic_cast<ReportBugPopupView*>(content().getShownPopupView()) != nullptr; }));
    auto* form = content().getShownPopupView();
    form->setClosable(false);
    auto waiting = std::make_unique<PopupView>();
    waiting->setSize(400, 300);
    content().showPopupView(waiting, PopupViewContainer::enqueue);
    form->setClosable(true);
    ASSERT_EQ(content().getNumQueuedPopupViews(), 2);

    auto& report = plugin.getBugReport();
    report.name = "Ann";
    report.email = "ann@example.com";
    report.attachDiagnostics = false;
    runPostedMessages();

    // The click sends; the editor goes right after it, before the form's close, the
    // answer's message and the next popup have run their posted steps.
    findChildNamed<juce::Button>(*form, "btnSend")->triggerClick();
    juce::MessageManager::callAsync([this] {
        if (editor->isOnDesktop())
            editor->removeFromDesktop();
        editor.reset();
    });
    ASSERT_TRUE(pumpUntil([this] { return editor == nullptr; }, 10s));
    EXPECT_EQ(reportServer.requests().size(), 1u);

    // The sender goes on for a while with nobody watching.
    const int before = streamed;
    ASSERT_TRUE(pumpUntil([&] { return streamed >= before + 3; }, 10s));
    stopSender();
    processor->getAirplayServer().stop();
    pumpFor(50ms);
}
} // namespace
