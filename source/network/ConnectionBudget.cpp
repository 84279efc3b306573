#include "network/ConnectionBudget.h"

ConnectionBudget::ConnectionBudget(const Limits& budgetLimits) : limits(budgetLimits)
{
}

const std::shared_ptr<ConnectionBudget>& ConnectionBudget::process()
{
    static const auto instance = std::make_shared<ConnectionBudget>(Limits {});
    return instance;
}

void ConnectionBudget::connectionOpened() noexcept
{
    ++openConnections;
}

void ConnectionBudget::connectionClosed() noexcept
{
    --openConnections;
}

bool ConnectionBudget::hasRoomForConnection() const noexcept
{
    return openConnections.load() < limits.maxConnections;
}

bool ConnectionBudget::reserveBytes(std::size_t bytes) noexcept
{
    auto held = bufferedBytes.load();
    do
    {
        if (bytes > limits.maxBufferedBytes - held)
            return false;
    } while (!bufferedBytes.compare_exchange_weak(held, held + bytes));

    const auto now = held + bytes;
    auto peak = peakBufferedBytes.load();
    while (now > peak && !peakBufferedBytes.compare_exchange_weak(peak, now))
    {
    }
    return true;
}

void ConnectionBudget::releaseBytes(std::size_t bytes) noexcept
{
    bufferedBytes -= bytes;
}
