#pragma once

#include "discovery/BonjourBrowser.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::test
{
/** A browser that writes down every hook call as one line ("added x._dacp._tcp.local.",
    "resolved 4 host.local.:5000", "address+ 4 10.0.0.1 (1)" with the number of addresses
    then known on the interface, "address- 5 10.0.0.2", "removed x._dacp._tcp.local.
    interfaces=0", "error <text>") with a copy of the description. */
class RecordingBrowser : public dnssd::BonjourBrowser
{
public:
    struct Event
    {
        std::string line;
        dnssd::ServiceDescription description;
    };

    using dnssd::BonjourBrowser::BonjourBrowser;

    ~RecordingBrowser() override { stopBrowsing(); }

    /** Ends the browse thread; no hook runs afterwards. */
    void stop() { stopBrowsing(); }

    std::vector<Event> events() const
    {
        const std::lock_guard lock(mutex);
        return recorded;
    }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;

        for (const auto& event : events())
            result.push_back(event.line);

        return result;
    }

    /** The position of the next event, for waiting on what comes after it. */
    std::size_t mark() const
    {
        const std::lock_guard lock(mutex);
        return recorded.size();
    }

    /** Waits until a line recorded at or after the position `from` starts with the text;
        returns that event. */
    std::optional<Event> waitFor(const std::string& prefix,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                                 std::size_t from = 0) const
    {
        return waitUntil([&](const Event& e) { return e.line.rfind(prefix, 0) == 0; }, timeout, from);
    }

    /** Waits until an event recorded at or after the position `from` matches; returns it. */
    template <typename Predicate>
    std::optional<Event> waitUntil(Predicate&& matches,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                                   std::size_t from = 0) const
    {
        std::unique_lock lock(mutex);
        std::optional<Event> found;
        changed.wait_for(lock, timeout, [&] {
            const auto first = recorded.begin() + static_cast<std::ptrdiff_t>(std::min(from, recorded.size()));
            const auto it = std::find_if(first, recorded.end(), matches);

            if (it != recorded.end())
                found = *it;

            return found.has_value();
        });
        return found;
    }

    void onServiceAddedAsync(const dnssd::ServiceDescription& d) override { record("added " + d.fullname, d); }
    void onServiceRemovedAsync(const dnssd::ServiceDescription& d) override
    {
        record("removed " + d.fullname + " interfaces=" + std::to_string(d.addresses.size()), d);
    }

    void onServiceResolvedAsync(const dnssd::ServiceDescription& d, uint32_t interfaceIndex) override
    {
        record("resolved " + std::to_string(interfaceIndex) + " " + d.hostTarget + ":" + std::to_string(d.port), d);
    }

    void onAddressAddedAsync(const dnssd::ServiceDescription& d, const std::string& address,
                             uint32_t interfaceIndex) override
    {
        const auto found = d.addresses.find(interfaceIndex);
        const auto count = found != d.addresses.end() ? found->second.size() : 0;
        record("address+ " + std::to_string(interfaceIndex) + " " + address + " (" + std::to_string(count) + ")", d);
    }

    void onAddressRemovedAsync(const dnssd::ServiceDescription& d, const std::string& address,
                               uint32_t interfaceIndex) override
    {
        record("address- " + std::to_string(interfaceIndex) + " " + address, d);
    }

    void onBrowserErrorAsync(const dnssd::Error& error) override { record("error " + error.text(), {}); }

private:
    void record(std::string line, const dnssd::ServiceDescription& description)
    {
        {
            const std::lock_guard lock(mutex);
            recorded.push_back({ std::move(line), description });
        }
        changed.notify_all();
    }

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Event> recorded;
};
} // namespace tandrel::test
