#pragma once

#include "airplay/DacpId.h"
#include "airplay/IAirplayClientSubscriber.h"
#include "gui/components/AlbumCoverImageComponent.h"
#include "gui/components/ArrivalGuard.h"
#include "gui/components/BorderedTextButton.h"
#include "gui/views/MetadataProgressView.h"
#include "gui/views/SoloMuteView.h"
#include "gui/views/TransportVolumeView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class IAirplayServer;

/** One row of the client list: the cover, the metadata and progress, the transport and
    volume controls and the solo and mute switches of one client. A restricted client gets
    the Allow/Deny overlay in place of its metadata; Allow and Deny go to the server.
    The cover is cleared 5 seconds after the track has passed 95 percent unless a further
    progress report or new art comes. Message thread only.

    A row is idle ("Slot", no art, controls disabled) until the list subscribes it to a
    client (`subscribeToClient`), and idle again when the list takes the client away
    (`setActive(false)`); an idle row is reused for the next client. */
class ClientRowView : public juce::Component, public IAirplayClientSubscriber, public juce::Timer
{
public:
    class AllowAccessOverlay;

    static constexpr int rowHeight = 151;

    /** `pressTiming` judges mouse presses on Allow and Deny that come just after the
        buttons arrived under the pointer (`ArrivalGuard`). */
    explicit ClientRowView(IAirplayServer& server,
                           ArrivalGuard::Timing pressTiming = ArrivalGuard::Timing::ofTheSystem());

    /** The client that last subscribed this row; 0 before any did. */
    DacpId getDacpId() const noexcept { return dacpId; }
    bool isActive() const noexcept { return active; }

    /** Going idle empties the row (stops the cover countdown, "Slot", no art, overlay
        hidden, controls disabled); going active enables the controls. Either way the cover
        is cleared; an unchanged value does nothing. */
    void setActive(bool shouldBeActive);

    void paint(juce::Graphics& g) override;
    void resized() override;

    void onSubscribed(IAirplayClient& client) override;
    void onConnectionAnnounced(IAirplayClient& client) override;
    void onAlbumArtReceived(IAirplayClient& client, const juce::Image& image) override;
    void onAlbumArtRemoved(IAirplayClient& client) override;
    void onProgressChanged(IAirplayClient& client, const IAirplayClient::Progress& progress) override;
    void onAccessRestrictedChanged(IAirplayClient& client, bool restricted) override;

    /** The end-of-track countdown's expiry: the cover is cleared. */
    void timerCallback() override;

private:
    void clearAlbumCover();

    IAirplayServer& server;
    DacpId dacpId;
    AlbumCoverImageComponent albumCover;
    MetadataProgressView metadataProgressView;
    TransportVolumeView transportVolumeView;
    SoloMuteView soloMuteView;
    bool active = false;
    // Destroyed first, before the views whose place it takes.
    std::unique_ptr<AllowAccessOverlay> accessOverlay;
    // Watches the overlay: Allow and Deny ignore a mouse press aimed at what was under the
    // pointer before they arrived (the second press of a double click on the Deny of a row
    // that went, whether the rows below moved up or the list's view moved). Destroyed
    // before the overlay it listens to.
    ArrivalGuard questionArrival;
    bool hasAlbumArt = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ClientRowView)
};

/** Asks the user whether a restricted client may play: "<name> wants to connect:" above
    an Allow and a Deny button. Paints nothing of its own. */
class ClientRowView::AllowAccessOverlay : public juce::Component
{
public:
    AllowAccessOverlay();

    void setText(const juce::String& text);
    juce::String getText() const { return label.getText(); }

    BorderedTextButton& getAllowButton() noexcept { return allowButton; }
    BorderedTextButton& getDenyButton() noexcept { return denyButton; }

    void resized() override;

private:
    BorderedTextButton allowButton;
    BorderedTextButton denyButton;
    juce::Label label { "lblAccess" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AllowAccessOverlay)
};
