#pragma once

#include "airplay/IAirplayServer.h"
#include "airplay/IAirplayServerSubscriber.h"
#include "gui/components/DeferredDeletion.h"
#include "gui/views/ClientRowView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** The scrolling body of the window: one `ClientRowView` per connected client, one below
    the other. Ten rows exist from the start and stay as idle slots; a new client takes the
    topmost idle row, or a new row when none is idle, and a client that comes back while
    its row is still active gets that row again. Rows beyond ten are deleted when their
    client goes. Paints nothing. Message thread only. */
class ClientListView : public juce::Component, public IAirplayServerSubscriber
{
public:
    static constexpr int initialRowCount = 10;
    static constexpr int rowPitch = 169; // a row and the gap below it
    static constexpr int sideMargin = 18;

    /** `pressTiming` goes to every row (`ClientRowView`). */
    explicit ClientListView(IAirplayServer& server,
                            ArrivalGuard::Timing pressTiming = ArrivalGuard::Timing::ofTheSystem());
    ~ClientListView() override;

    /** The viewport that shows the list: its height decides how far the list scrolls.
        Only read, and only while it exists. */
    void setViewport(juce::Viewport* viewportShowingTheList);

    /** Appends an idle row and lays the list out again. */
    void addRow();

    /** Sets the height: a pitch per row, but when the rows do not fit the viewport, only as
        far as the last active row (and at least the viewport's height). Keeps the width. */
    void updateSize();

    int getNumRows() const noexcept { return (int) rows.size(); }
    /** The row at that index in display order, or null. */
    ClientRowView* getRow(int index) const noexcept;

    void paint(juce::Graphics&) override {}
    void resized() override;

    void onClientAdded(IAirplayClient& client) override;
    void onClientRemoved(IAirplayClient& client) override;

private:
    IAirplayServer& server;
    ArrivalGuard::Timing pressTiming;
    std::vector<std::unique_ptr<ClientRowView>> rows;
    juce::Component::SafePointer<juce::Viewport> viewport;
    // A row may go while its own Deny click is still running: rows leave through here.
    DeferredDeletion retiredRows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ClientListView)
};
