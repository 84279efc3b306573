#pragma once

#include "observer/ScopedSubscription.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace tlk
{
/** A subscriber list that counts subscriptions: a subscriber added twice stays until both
    of its handles are released. The storage is shared with the handles, so a handle may be
    released after the list itself is gone. Message thread only.

    How it differs from the plain `SubscriberList` (observer/SubscriberList.h), which the
    server, the client sessions and the meter sources use: that one registers a subscriber
    once (a second add gives an empty handle) and its owner empties the handles before the
    list goes; both lists may be changed from inside a notification. Use this one where the same
    subscriber may subscribe more than once and a handle may outlive the list (the shared
    solo state); use the plain one everywhere else. */
template <typename T>
class SubscriberList
{
public:
    struct SubscriberAndCount
    {
        T* subscriber = nullptr;
        std::size_t count = 0;
    };

    using Storage = std::vector<SubscriberAndCount>;

    /** Adds one subscription of the subscriber (null gets an empty handle). */
    ScopedSubscription add(T* subscriber)
    {
        if (subscriber == nullptr)
            return {};

        auto entry = find(*storage, subscriber);
        if (entry != storage->end())
            ++entry->count;
        else
            storage->push_back({ subscriber, 1 });

        return ScopedSubscription([storage = storage, subscriber] { release(*storage, subscriber); });
    }

    /** The subscribers in the order of their first subscription. */
    const Storage& getSubscribers() const noexcept { return *storage; }

    /** Applies fn to every subscriber present when the walk began, in order, skipping those
        that have left in the meantime: a callback may attach or release subscribers (and
        destroy them) without disturbing the walk. */
    void forEach(const std::function<void(T&)>& fn) const
    {
        std::vector<T*> snapshot;
        snapshot.reserve(storage->size());
        for (const auto& entry : *storage)
            snapshot.push_back(entry.subscriber);

        for (auto* subscriber : snapshot)
            if (find(*storage, subscriber) != storage->end())
                fn(*subscriber);
    }

private:
    static typename Storage::iterator find(Storage& entries, T* subscriber)
    {
        return std::find_if(entries.begin(), entries.end(),
                            [subscriber](const SubscriberAndCount& e) { return e.subscriber == subscriber; });
    }

    static void release(Storage& entries, T* subscriber)
    {
        auto entry = find(entries, subscriber);
        if (entry == entries.end())
            return;
        if (entry->count >= 2)
            --entry->count;
        else
            entries.erase(entry);
    }

    std::shared_ptr<Storage> storage = std::make_shared<Storage>();
};
} // namespace tlk
