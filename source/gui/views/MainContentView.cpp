#include "gui/views/MainContentView.h"

#include "gui/components/MessageContainer.h"
#include "gui/components/Palette.h"
#include "gui/views/AboutView.h"
#include "gui/views/BonjourNotRunningPopup.h"
#include "gui/views/ReportBugPopupView.h"
#include "gui/views/SettingsPopupView.h"
#include "gui/views/IPluginContext.h"
#include "qsl-common-cpp/logging/Log.h"

#include <memory>

MainContentView::MainContentView(IAirplayServer& serverToShow, IApplicationContext& context,
                                 IPluginContext& plugin)
    : server(serverToShow), applicationContext(context), pluginContext(plugin), clientList(serverToShow),
      header(serverToShow, context)
{
    // The header belongs to this view, so its callbacks never outlive it.
    header.onAboutClicked = [this] { openAboutPopup(); };
    header.onSettingsClicked = [this] { openSettingsPopup(); };

    clientList.setViewport(&viewport);
    viewport.setViewedComponent(&clientList, false);
    viewport.setScrollBarsShown(true, false, false, false);

    addAndMakeVisible(viewport);
    addAndMakeVisible(header);

    // The popup container must see every click in the window, also those on controls.
    addMouseListener(this, true);

    subscription = server.subscribe(this);
}

MainContentView::~MainContentView() = default;

void MainContentView::openAboutPopup()
{
    auto about = std::make_unique<AboutView>();
    // The about popup is owned by this view, so it never outlives it.
    about->onReportBugClicked = [this] { openBugReportPopup(); };
    std::unique_ptr<PopupView> popup = std::move(about);
    showPopupView(popup, ifIdle);
}

void MainContentView::openSettingsPopup()
{
    std::unique_ptr<PopupView> popup = std::make_unique<SettingsPopupView>(server, applicationContext);
    showPopupView(popup, ifIdle);
}

void MainContentView::openBugReportPopup()
{
    std::unique_ptr<PopupView> popup = std::make_unique<ReportBugPopupView>(pluginContext.getBugReport());
    showPopupView(popup, followUp);
}

void MainContentView::paint(juce::Graphics& g)
{
    g.fillAll(Palette::background);

    // Asking the DNS-SD service can take a moment: it is asked only once the window has
    // been painted on the screen, from a call of its own after this paint.
    if (!bonjourCheckPosted && isShowing())
    {
        bonjourCheckPosted = true;
        juce::MessageManager::callAsync([view = juce::Component::SafePointer<MainContentView>(this)] {
            if (view != nullptr)
                view->checkBonjourService();
        });
    }
}

void MainContentView::checkBonjourService()
{
    if (server.isBonjourServiceRunning())
        return;

    LOG_WARN("Bonjour service is not running");
    std::unique_ptr<PopupView> popup = std::make_unique<BonjourNotRunningPopup>();
    showPopupView(popup, enqueue);
}

void MainContentView::resized()
{
    PopupViewContainer::resized();

    auto area = getLocalBounds();
    header.setBounds(area.removeFromTop(juce::jmin(area.getHeight(), headerHeight)));
    clientList.setBounds(clientList.getX(), clientList.getY(), juce::jmax(0, getWidth()), clientList.getHeight());
    viewport.setBounds(area);
    clientList.updateSize();
}

void MainContentView::onConnectionRefused(const juce::String& message)
{
    auto* messages = findParentComponentOfClass<MessageContainer>();
    if (messages == nullptr)
        return;

    messages->addMessageComponent(MessageComponent::warning, message.toStdString(), {}, refusedConnectionSeconds, {});
}
