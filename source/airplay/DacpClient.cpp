/*
 * Turns transport and volume calls into DACP control requests for one sender and files them on
 * this client's own queue of the request worker. Every command goes through send, which first
 * makes sure a host and port are chosen (pickAddress, preferring the sender's RTSP peer address),
 * a DACP-ID and an Active-Remote value are known, and otherwise reports status -1 at once. Volume
 * changes pass through the throttle, whose callback sendVolume marks its request replaceable, so a
 * waiting volume is superseded by a newer one. setPeerAddress drops a chosen host that no longer
 * matches, so the next command picks again.
 */
#include "airplay/DacpClient.h"

#include "qsl-common-cpp/logging/Log.h"

#include <arpa/inet.h>
#include <fmt/format.h>

namespace
{
/** The address as a 32-bit value when the text is a dotted-quad IPv4 address. */
std::optional<std::uint32_t> parseIpv4(const std::string& text)
{
    in_addr address {};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

// Completions pass an empty error on success, so only failures are logged.
void logFailure(int statusCode, const juce::String& error)
{
    if (error.isNotEmpty())
        LOG_ERROR("Error sending dacp request: {} (statuscode={})", error, statusCode);
}
} // namespace

DacpClient::DacpClient() : DacpClient(Settings {})
{
}

// Each client gets its own queue: its commands go out one after another, independent of other
// clients' queues.
DacpClient::DacpClient(Settings clientSettings, DacpRequestWorker& requestWorker)
    : settings(clientSettings)
    , worker(requestWorker)
    , requestQueue(requestWorker.makeQueue())
    , volumeThrottle(clientSettings.volumePeriodMilliseconds, [this](const double& dB) { sendVolume(dB); })
{
}

void DacpClient::setActiveRemote(const juce::String& value)
{
    // Empty or non-digit text such as "12a" leaves the stored value untouched.
    if (value.isNotEmpty() && value.containsOnly("0123456789"))
        activeRemote = value;
}

void DacpClient::setPeerAddress(const std::string& address)
{
    // Text that is not IPv4 gives no value, which removes the preference.
    peerAddress = parseIpv4(address);

    // A chosen host that differs from the new peer (or any host once the peer is unknown) is
    // dropped, so the next send calls pickAddress again.
    if (!host.empty() && parseIpv4(host) != peerAddress)
    {
        host.clear();
        port = 0;
    }
}

void DacpClient::setPlaying(bool play)
{
    LOG_INFO("Transport: {}", play ? "play" : "pause");
    sendAndLogRequest(play ? "play" : "pause");
}

void DacpClient::doNext()
{
    LOG_INFO("Transport: {}", "next");
    sendAndLogRequest("nextitem");
}

void DacpClient::doPrev()
{
    LOG_INFO("Transport: {}", "prev");
    sendAndLogRequest("previtem");
}

void DacpClient::setVolume(double dB)
{
    volumeThrottle.set(dB);
}

void DacpClient::sendVolume(double dB)
{
    // Replaceable, so a volume still waiting in the queue is replaced; -12.5 dB is sent as
    // "-12.500000".
    send(fmt::format("setproperty?dmcp.device-volume={:.6f}", dB), &logFailure, true);
}

void DacpClient::sendAndLogRequest(const char* command)
{
    sendRequest(command, &logFailure);
}

void DacpClient::sendRequest(const char* command, Completion onDone)
{
    send(command, std::move(onDone), false);
}

void DacpClient::send(const std::string& command, Completion onDone, bool replaceable)
{
    // Captures onDone by reference; every early return runs before onDone is moved into the
    // request below.
    const auto fail = [&onDone](const char* text) {
        if (onDone)
            onDone(-1, text);
    };

    // Picks only while nothing is chosen; a chosen host is kept until setPeerAddress clears it.
    if ((port == 0 || host.empty()) && !pickAddress())
        return fail("Failed to send DACP request, because no valid address information was found");

    if (!dacpId.isValid())
        return fail("Failed to send DACP request, no DACP-ID available");

    if (activeRemote.isEmpty())
        return fail("Failed to send DACP request, no Active-Remote available");

    DacpRequestWorker::Request request;
    request.url = fmt::format("http://{}:{}/ctrl-int/1/{}", host, port, command);
    request.activeRemote = activeRemote.toStdString();
    request.connectTimeout = settings.connectTimeout;
    request.deadline = settings.requestDeadline;
    request.replaceable = replaceable;
    // Runs on the worker's thread and converts the error text to a juce::String for the caller.
    request.onDone = [onDone = std::move(onDone)](int statusCode, const std::string& error) {
        if (onDone)
            onDone(statusCode, juce::String(error));
    };
    worker.submit(requestQueue, std::move(request));
}

bool DacpClient::pickAddress()
{
    if (description.port == 0)
        return false;

    const auto firstUsable = [this](bool peerOnly) -> const std::string* {
        for (const auto& [interfaceIndex, addresses] : description.addresses)
            for (const auto& text : addresses)
                if (const auto address = parseIpv4(text); address && *address != 0)
                    if (!peerOnly || address == peerAddress)
                        return &text;
        return nullptr;
    };

    // Two passes: the peer's address when known, then any usable address.
    const auto* chosen = peerAddress ? firstUsable(true) : nullptr;
    if (chosen == nullptr)
        chosen = firstUsable(false);

    if (chosen == nullptr)
        return false;

    host = *chosen;
    port = description.port;
    return true;
}
