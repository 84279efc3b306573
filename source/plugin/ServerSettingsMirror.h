#pragma once

#include "airplay/IAirplayServerSubscriber.h"

#include "PluginState_generated.h"

#include <mutex>

class IAirplayServer;

/** A copy of the server's settings that any thread may read.

    The server's settings belong to the message thread, but hosts save and restore plug-in
    state from threads of their own. The mirror follows the server through its
    notifications (message thread), takes restored settings at once from whatever thread
    restores them, and hands out a copy under its lock. */
class ServerSettingsMirror : private IAirplayServerSubscriber
{
public:
    explicit ServerSettingsMirror(IAirplayServer& server);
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

    mutable std::mutex lock;
    SettingsT settings;
};
