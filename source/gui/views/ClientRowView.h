#pragma once

#include "airplay/DacpId.h"
#include "airplay/IAirplayClientSubscriber.h"
#include "gui/components/AlbumCoverImageComponent.h"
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

    explicit ClientRowView(IAirplayServer& server);

    /** The client that last subscribed this row; 0 before any did. */
    DacpId getDacpId() const noexcept { return dacpId; }
    bool isActive() const noexcept { return active; }

    /** Going idle empties the row (stops the cover countdown, "Slot", no art, overlay
        hidden, controls disabled); going active enables the controls. Either way the cover
        is cleared; an unchanged value does nothing. */
    void setActive(bool shouldBeActive);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void moved() override;
    /** Presses on the Allow and Deny buttons (the row listens to them). */
    void mouseDown(const juce::MouseEvent& e) override;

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
    /** Whether the press that made the current click came so close to the moment the Allow
        and Deny buttons arrived where they are (the row moved up or the question appeared)
        that it was aimed at what was there before, as the second press of a double click
        on the Deny button of a row that went. */
    bool clickWasAimedElsewhere() const;

    IAirplayServer& server;
    DacpId dacpId;
    AlbumCoverImageComponent albumCover;
    MetadataProgressView metadataProgressView;
    TransportVolumeView transportVolumeView;
    SoloMuteView soloMuteView;
    bool active = false;
    // Destroyed first, before the views whose place it takes.
    std::unique_ptr<AllowAccessOverlay> accessOverlay;
    bool hasAlbumArt = false;
    juce::Time questionArrivedAt;
    juce::Time questionPressedAt;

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
