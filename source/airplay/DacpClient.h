#pragma once

#include "airplay/DacpId.h"
#include "airplay/DacpRequestWorker.h"
#include "airplay/Throttle.h"
#include "discovery/ServiceDescription.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

/** Sends remote-control commands back to one AirPlay sender: play, pause, next and
    previous item, and the device volume. Each command is one HTTP GET of
    "/ctrl-int/1/<command>" on the sender's DACP service, at an address that DNS-SD found
    for it, carrying the Active-Remote value from the sender's ANNOUNCE.

    Requests go out through the DacpRequestWorker, one at a time and in order; a volume
    change waits in a Throttle and at most one leaves per period, the newest value winning.
    Message thread only; completions of requests that went out run on the worker's thread
    and touch nothing of the client, so the client may go while its requests still run. */
class DacpClient
{
public:
    /** What tests replace: the time-outs and the volume period. */
    struct Settings
    {
        std::chrono::milliseconds connectTimeout { 3'000 };
        /** The whole request, connection included, ends by then. */
        std::chrono::milliseconds requestDeadline { 5'000 };
        int volumePeriodMilliseconds = 100;
    };

    /** `error` is empty on success. */
    using Completion = std::function<void(int statusCode, const juce::String& error)>;

    DacpClient();
    explicit DacpClient(Settings settings, DacpRequestWorker& worker = DacpRequestWorker::getShared());

    DacpClient(const DacpClient&) = delete;
    DacpClient& operator=(const DacpClient&) = delete;

    void setDacpId(DacpId id) { dacpId = id; }

    /** Ignored unless the text is digits only, so a known value is never cleared and text
        that could change the request is never sent. */
    void setActiveRemote(const juce::String& value);

    /** The address of the sender's RTSP connection (plain IPv4 text). While it is listed
        among the resolved addresses it is chosen before any other; a choice made before it
        was known is made again by the next command. */
    void setPeerAddress(const std::string& address);

    void setServiceDescription(const dnssd::ServiceDescription& newDescription) { description = newDescription; }

    void setPlaying(bool play);
    void doNext();
    void doPrev();

    /** Hands the dB value to the volume throttle; nothing is sent now. */
    void setVolume(double dB);

    /** sendRequest, logging a failure at error level. */
    void sendAndLogRequest(const char* command);

    /** Sends "/ctrl-int/1/<command>". `onDone` is called once: before this returns when the
        client lacks an address, a DACP-ID or an Active-Remote value (status -1), otherwise
        on the worker's thread when the request has ended. */
    void sendRequest(const char* command, Completion onDone);

    /** Chooses host and port from the description: the peer's address when it is listed,
        else the first IPv4 address (other than 0.0.0.0) in ascending interface index and
        text order. False, changing nothing, when the port is 0 or no IPv4 address is
        listed. */
    bool pickAddress();

    DacpId getDacpId() const noexcept { return dacpId; }
    const juce::String& getActiveRemote() const noexcept { return activeRemote; }
    const dnssd::ServiceDescription& getServiceDescription() const noexcept { return description; }
    /** The chosen address; empty and 0 until a command has chosen one. */
    const std::string& getHost() const noexcept { return host; }
    std::uint16_t getPort() const noexcept { return port; }

private:
    void send(const std::string& command, Completion onDone, bool replaceable);
    void sendVolume(double dB);

    DacpId dacpId;
    Settings settings;
    DacpRequestWorker& worker;
    std::uint64_t requestQueue;
    juce::String activeRemote;
    std::optional<std::uint32_t> peerAddress;
    std::uint16_t port = 0;
    std::string host;
    dnssd::ServiceDescription description;
    // Last: its callback uses the members above, and it stops before they go.
    Throttle<double> volumeThrottle;
};
