/*
 * Draws one client's row and ties its child views to that client. onSubscribed records the DACP
 * id, subscribes the transport and volume, metadata and progress, and solo and mute views to the
 * same client, and activates the row. The overlay takes the metadata view's place while the client
 * is restricted and has a name to show. Allow and Deny clicks first pass the arrival guard, then
 * go to the server by the subscribed client's id. Art callbacks set or clear the cover, and a
 * timer that late progress reports restart clears it when it expires.
 */
#include "gui/views/ClientRowView.h"

#include "airplay/IAirplayServer.h"
#include "airplay/SessionDescription.h"
#include "gui/components/Fonts.h"
#include "gui/components/Palette.h"
#include "gui/views/SubscribedClient.h"
#include "gui/views/TrackProgress.h"

#include <algorithm>

namespace
{
constexpr float cornerSize = 8.0f;
constexpr int panelWidth = 257;
constexpr int gapAfterCover = 8;
constexpr int emptyStripBelowParts = 10;
constexpr int soloMuteWidth = 66;
constexpr int transportVolumeWidth = 181;

// The overlay sits over the metadata area, inset from its edges.
constexpr int overlayLeft = 93;
constexpr int overlayTop = 41;
// Taken off the metadata area's width and the parts height to size the overlay (see resized for a
// worked example).
constexpr int overlayWidthLoss = 200;
constexpr int overlayHeightLoss = 68;

constexpr int overlayLabelHeight = 20;
constexpr int overlayGap = 20;

/** What the overlay calls the client: the sender's name from its announcement or, for a
    sender that gives none, its address. Empty before the sender has announced. */
juce::String displayNameOf(IAirplayClient& client)
{
    const auto& title = client.getSessionDescription().sessionTitle;
    // The address is used only when the title is empty.
    return title.isNotEmpty() ? title : client.getRemoteAddress();
}
} // namespace

ClientRowView::ClientRowView(IAirplayServer& serverToAsk, ArrivalGuard::Timing pressTiming)
    : server(serverToAsk),
      accessOverlay(std::make_unique<AllowAccessOverlay>()),
      questionArrival(*accessOverlay, std::move(pressTiming))
{
    albumCover.setImage(juce::Image());
    addAndMakeVisible(albumCover);

    metadataProgressView.resetToIdle();
    addAndMakeVisible(metadataProgressView);
    addAndMakeVisible(transportVolumeView);
    addAndMakeVisible(soloMuteView);

    accessOverlay->getAllowButton().onClick = [this] {
        // A press judged to be aimed at what was under the pointer before the overlay appeared
        // does nothing.
        if (questionArrival.clickWasAimedElsewhere())
            return;
        // With no subscribed client, nothing is sent to the server.
        if (auto* target = subscribedClient(*this))
            server.allowAirplayClientSession(target->getDacpId());
    };
    // Denying removes the client, and with it this row when the list holds more than ten;
    // the list defers that deletion until this click is over.
    accessOverlay->getDenyButton().onClick = [this] {
        if (questionArrival.clickWasAimedElsewhere())
            return;
        if (auto* target = subscribedClient(*this))
            server.removeAirplayClientSession(target->getDacpId());
    };
    addChildComponent(*accessOverlay);
}

void ClientRowView::setActive(bool shouldBeActive)
{
    if (shouldBeActive == active)
        return;
    active = shouldBeActive;

    // Going idle resets every child and brings the metadata view back, so a reused row never shows
    // the previous client's question or art.
    if (!active)
    {
        stopTimer();
        metadataProgressView.resetToIdle();
        transportVolumeView.reset();
        hasAlbumArt = false;
        accessOverlay->setVisible(false);
        metadataProgressView.setVisible(true);
    }

    // Runs on both transitions, so an activated row also starts from a blank cover.
    clearAlbumCover();
    transportVolumeView.setControlsEnabled(active);
    soloMuteView.setControlsEnabled(active);
    repaint();
}

void ClientRowView::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds();

    juce::Path tile;
    tile.addRoundedRectangle(bounds.toFloat(), cornerSize);
    // Clipping to the rounded tile makes both fills follow the 8-pixel corners.
    g.reduceClipRegion(tile);

    g.fillAll(Palette::rowBackground);
    g.setColour(Palette::rowPanel);
    // The panel at the right is 257 wide, or the whole row when it is narrower.
    g.fillRect(bounds.withLeft(bounds.getRight() - std::min(bounds.getWidth(), panelWidth)));
}

void ClientRowView::resized()
{
    const auto bounds = getLocalBounds();
    // Example: a 764 by 151 row gets a 151-pixel cover; the 8-pixel gap leaves 605, solo and mute
    // take 66 and transport and volume 181, leaving 358 for the metadata.
    const auto coverSize = std::min(bounds.getWidth(), bounds.getHeight());
    albumCover.setBounds(bounds.getX(), bounds.getY(), coverSize, bounds.getHeight());

    auto rest = bounds.withTrimmedLeft(coverSize);
    rest.removeFromLeft(std::min(rest.getWidth(), gapAfterCover));
    // The bottom 10 pixels stay empty; a row lower than that gets parts of height 0.
    const auto partsHeight = bounds.getHeight() - std::min(bounds.getHeight(), emptyStripBelowParts);
    rest.setHeight(partsHeight);

    soloMuteView.setBounds(rest.removeFromRight(std::min(rest.getWidth(), soloMuteWidth)));
    transportVolumeView.setBounds(rest.removeFromRight(std::min(rest.getWidth(), transportVolumeWidth)));
    // Continuing the example: the overlay sits 93 right of the metadata area's left edge and 41
    // down, 358 − 200 = 158 wide and 141 − 68 = 73 high.
    accessOverlay->setBounds(rest.getX() + overlayLeft, bounds.getY() + overlayTop,
                             std::max(0, rest.getWidth() - overlayWidthLoss),
                             std::max(0, partsHeight - overlayHeightLoss));
    metadataProgressView.setBounds(rest);
}

void ClientRowView::onSubscribed(IAirplayClient& subscribedTo)
{
    // Stored before activation, so the list can match this row to the client by id.
    dacpId = subscribedTo.getDacpId();
    subscribeToClient(transportVolumeView, subscribedTo);
    subscribeToClient(metadataProgressView, subscribedTo);
    subscribeToClient(soloMuteView, subscribedTo);
    // A row subscribed again while already active is left as it is, since an unchanged value does
    // nothing.
    setActive(true);
}

void ClientRowView::onConnectionAnnounced(IAirplayClient& announced)
{
    // Art already received stays; only a row without art is reset to an empty cover.
    if (!hasAlbumArt)
        clearAlbumCover();
    // The announcement brings the sender's name, which the overlay asks about.
    onAccessRestrictedChanged(announced, announced.isAccessRestricted());
}

void ClientRowView::onAlbumArtReceived(IAirplayClient&, const juce::Image& image)
{
    albumCover.setImage(image);
    // The flag keeps a later announcement from clearing this art; the countdown stops because new
    // art means a current track.
    hasAlbumArt = true;
    stopTimer();
}

void ClientRowView::onAlbumArtRemoved(IAirplayClient&)
{
    clearAlbumCover();
    hasAlbumArt = false;
}

void ClientRowView::onProgressChanged(IAirplayClient&, const IAirplayClient::Progress& progress)
{
    // Every report beyond the end-of-track fraction pushes the deadline back.
    if (TrackProgress::fractionOf(progress) > TrackProgress::endOfTrackFraction)
        startTimer(TrackProgress::endOfTrackDelayMs);
    else
        stopTimer();
}

void ClientRowView::onAccessRestrictedChanged(IAirplayClient& changed, bool restricted)
{
    // A restricted client stays silent until the user allows or denies it, so it must get
    // the question as soon as there is anything to call it; a sender whose announcement
    // has no name is named by its address.
    const auto name = restricted ? displayNameOf(changed) : juce::String();
    const auto ask = name.isNotEmpty();
    if (ask)
        accessOverlay->setText(name + " wants to connect:");
    // The guard is told only when the overlay goes from hidden to shown, so a renamed question
    // already on screen does not restart it.
    if (ask && !accessOverlay->isVisible())
        questionArrival.arrived();

    accessOverlay->setVisible(ask);
    metadataProgressView.setVisible(!ask);
}

void ClientRowView::timerCallback()
{
    // Stopped at once, so the countdown fires only once per run.
    stopTimer();
    clearAlbumCover();
}

void ClientRowView::clearAlbumCover()
{
    albumCover.setImage(juce::Image());
}

// ---------------------------------------------------------------------------------------
ClientRowView::AllowAccessOverlay::AllowAccessOverlay()
{
    setName("accessOverlay");

    // Both buttons share the default style; only their texts differ.
    for (auto* button : { &allowButton, &denyButton })
    {
        button->setStyle(BorderedTextButton::makeDefaultButtonStyle());
        addAndMakeVisible(*button);
    }
    allowButton.setButtonText("Allow");
    denyButton.setButtonText("Deny");

    label.setFont(getMontserratFont(18.0f));
    label.setColour(juce::Label::textColourId, Palette::text);
    label.setJustificationType(juce::Justification::centred);
    label.setText("A new client wants to connect:", juce::dontSendNotification);
    addAndMakeVisible(label);
}

void ClientRowView::AllowAccessOverlay::setText(const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
}

void ClientRowView::AllowAccessOverlay::resized()
{
    auto area = getLocalBounds();
    // The label takes the top 20 pixels and a further 20 are skipped, each capped at the height
    // left.
    label.setBounds(area.removeFromTop(std::min(area.getHeight(), overlayLabelHeight)));
    area.removeFromTop(std::min(area.getHeight(), overlayGap));

    // Example: a 158-wide area gives (158 − 20) / 2 = 69 per button, Allow flush left and Deny
    // flush right with 20 between; an area under 20 wide gives a negative width, clamped to 0.
    const auto buttonWidth = (area.getWidth() - overlayGap) / 2;
    allowButton.setBounds(area.withWidth(std::max(0, buttonWidth)));
    denyButton.setBounds(area.withLeft(area.getRight() - std::max(0, buttonWidth)));
}
