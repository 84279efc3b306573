#pragma once

#include "airplay/IAirplayServerSubscriber.h"

#include "PluginState_generated.h"

#include <functional>
#include <mutex>

class IAirplayServer;

/** A copy of the server's settings that any thread may read.

    The server's settings belong to the message thread, but hosts save and restore plug-in
    state from threads of their own. The mirror follows the server through its
    notifications (message thread), takes restored settings at once from whatever thread
    restores them, and hands out a copy under its lock.

    It also tells when the server's settings moved away from what it holds: a notification
    that changes a value calls `onServerChange` (message thread). A notification that
    repeats the value held, such as a setting saved again unchanged or a restore that was
    taken first, calls nothing. */
class ServerSettingsMirror : private IAirplayServerSubscriber
{
public:
    explicit ServerSettingsMirror(IAirplayServer& server, std::function<void()> onServerChange = {});
    ~ServerSettingsMirror() override;

    /** The settings as the server has them, or as last restored. Any thread but the audio
        thread. */
    SettingsT get() const;

    /** Takes settings that are about to be applied to the server; a null record resets
        only the name, as the server does. Any thread but the audio thread. */
    void restore(const SettingsT* settings);

private:
    void onAirplayNameChanged(const juce::String& name) override;
    void onExclusiveSoloActiveChanged(bool active) override;
    void onRestrictedAccessActiveChanged(bool active) override;
    /** Applies one notified value; calls `onServerChange`, outside the lock, if it changed. */
    template <typename Value>
    void follow(Value SettingsT::*field, Value value);

    mutable std::mutex lock;
    SettingsT settings;
    std::function<void()> onServerChange;
    /** False while the server replays its settings to a new subscriber: that is no change. */
    bool following = false;
};
