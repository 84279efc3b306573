/*
 * Keeps one row per client, stacked at a fixed pitch, and follows the server's add and remove
 * notifications to assign, reuse or delete rows. Rows are matched to clients by DACP id. An add
 * goes to the active row with the same id, else the first idle row, else a new row. A remove idles
 * every row holding that id and, once more than initialRowCount rows exist, hands them to the
 * deferred deleter. Each change recomputes the height with updateSize and the row positions with
 * resized.
 */
#include "gui/views/ClientListView.h"

#include "gui/views/SubscribedClient.h"

#include <algorithm>

ClientListView::ClientListView(IAirplayServer& serverToShow, ArrivalGuard::Timing timing)
    : server(serverToShow), pressTiming(std::move(timing))
{
    // The slots exist before subscribing, so the clients the subscription replays land in existing
    // rows.
    for (int i = 0; i < initialRowCount; ++i)
        addRow();
    // The replay fills rows at once.
    subscription = server.subscribe(this);
}

ClientListView::~ClientListView()
{
    viewport = nullptr;
    while (!rows.empty()) // the last row first
        rows.pop_back();
}

void ClientListView::setViewport(juce::Viewport* viewportShowingTheList)
{
    viewport = viewportShowingTheList;
}

void ClientListView::addRow()
{
    addAndMakeVisible(*rows.emplace_back(std::make_unique<ClientRowView>(server, pressTiming)));
    updateSize();
    resized();
    repaint();
}

void ClientListView::updateSize()
{
    int lastActive = 0;
    for (int i = 0; i < getNumRows(); ++i)
        if (rows[(size_t) i]->isActive())
            lastActive = i;

    // Example: 12 rows, last active at index 3, a 500-pixel viewport: 12 × 169 = 2028 exceeds 500,
    // so the height becomes max(4 × 169 = 676, 500) = 676, and the idle rows below stop scrolling
    // into view.
    const auto reach = (lastActive + 1) * rowPitch;
    auto height = getNumRows() * rowPitch;
    if (auto* shownIn = viewport.getComponent(); shownIn != nullptr && height > shownIn->getHeight())
        height = std::max(reach, shownIn->getHeight());

    setSize(getWidth(), height);
}

ClientRowView* ClientListView::getRow(int index) const noexcept
{
    // A negative or too large index gives null.
    return juce::isPositiveAndBelow(index, getNumRows()) ? rows[(size_t) index].get() : nullptr;
}

void ClientListView::resized()
{
    // Rows are children of the list: they are placed in its own coordinates.
    const auto rowWidth = std::max(0, getWidth() - 2 * sideMargin);
    int y = 0;
    for (auto& row : rows)
    {
        // Rows are 151 high at a pitch of 169, leaving an 18-pixel gap; their width is the list's
        // width less 18 at each side, never below zero.
        row->setBounds(sideMargin, y, rowWidth, ClientRowView::rowHeight);
        y += rowPitch;
    }
}

void ClientListView::onClientAdded(IAirplayClient& client)
{
    const auto id = client.getDacpId();
    // A returning client whose row is still active is subscribed to that same row again, so no
    // second row appears for it.
    for (auto& row : rows)
    {
        if (row->isActive() && row->getDacpId() == id)
        {
            subscribeToClient(*row, client);
            return;
        }
    }

    // Only when every row is active is a new row appended.
    auto idle = std::find_if(rows.begin(), rows.end(), [](auto& row) { return !row->isActive(); });
    ClientRowView* row = nullptr;
    if (idle != rows.end())
    {
        row = idle->get();
    }
    else
    {
        addRow();
        row = rows.back().get();
    }

    row->setVisible(true);
    subscribeToClient(*row, client);
    updateSize();
}

void ClientListView::onClientRemoved(IAirplayClient& client)
{
    const auto id = client.getDacpId();
    // Decided once before anything is removed, so with 11 rows each matching row is deleted, even
    // when that leaves ten or fewer.
    const auto beyondTheSlots = getNumRows() > initialRowCount;

    std::vector<ClientRowView*> leaving;
    for (auto& row : rows)
    {
        // An idle row keeps the last id it served, so an idle row holding this id is matched too
        // and, beyond the slots, deleted as well.
        if (row->getDacpId() != id)
            continue;
        row->setActive(false);
        if (beyondTheSlots)
            leaving.push_back(row.get());
    }

    // Deletion is a second pass, so rows is not changed while the first loop walks it.
    for (auto* row : leaving)
    {
        auto found = std::find_if(rows.begin(), rows.end(), [row](auto& r) { return r.get() == row; });
        auto owned = std::move(*found);
        rows.erase(found);
        // This may be the Deny click of that very row: it is deleted once the click is over.
        retiredRows.retire(std::move(owned));
    }

    updateSize();
    resized();
}
