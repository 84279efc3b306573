#include "discovery/avahi/AvahiDaemonQuery.h"

#include "discovery/Error.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace dnssd
{
namespace
{
struct ConnectionCloser
{
    void operator()(DBusConnection* connection) const noexcept
    {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};

struct MessageUnref
{
    void operator()(DBusMessage* message) const noexcept { dbus_message_unref(message); }
};

/** A DBusError that frees itself. */
struct ScopedDBusError
{
    DBusError error;

    ScopedDBusError() { dbus_error_init(&error); }
    ~ScopedDBusError() { dbus_error_free(&error); }

    ScopedDBusError(const ScopedDBusError&) = delete;
    ScopedDBusError& operator=(const ScopedDBusError&) = delete;
};
} // namespace

int queryDaemonVersion(std::chrono::milliseconds timeout, std::string& versionText) noexcept
{
    ScopedDBusError error;

    // A private connection of our own: the shared one would tie this query to whatever
    // else the process does on the bus, and closing it must not end the process.
    const std::unique_ptr<DBusConnection, ConnectionCloser> bus(dbus_bus_get_private(DBUS_BUS_SYSTEM, &error.error));

    if (bus == nullptr)
        return kServiceNotRunning;

    dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);

    const std::unique_ptr<DBusMessage, MessageUnref> call(dbus_message_new_method_call(
        "org.freedesktop.Avahi", "/", "org.freedesktop.Avahi.Server", "GetVersionString"));

    if (call == nullptr)
        return kNoMemory;

    dbus_message_set_auto_start(call.get(), FALSE);

    // 0 would mean libdbus's own default; a bound of at least 1 ms keeps ours.
    const auto timeoutMs = static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, std::numeric_limits<int>::max()));

    const std::unique_ptr<DBusMessage, MessageUnref> reply(
        dbus_connection_send_with_reply_and_block(bus.get(), call.get(), timeoutMs, &error.error));

    if (reply == nullptr)
    {
        if (dbus_error_has_name(&error.error, DBUS_ERROR_NO_REPLY) || dbus_error_has_name(&error.error, DBUS_ERROR_TIMEOUT))
            return kTimeout;

        return kServiceNotRunning;
    }

    const char* text = nullptr;

    if (! dbus_message_get_args(reply.get(), &error.error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) || text == nullptr)
        return kIncompatible;

    try
    {
        versionText = text;
    }
    catch (...)
    {
        return kNoMemory;
    }

    return kNoError;
}
} // namespace dnssd
