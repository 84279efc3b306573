/*
 * Keeps a locked copy of the server's settings. Restores overwrite it directly, while server
 * notifications update one field at a time and report real changes through the callback once the
 * initial replay is over.
 */
#include "plugin/ServerSettingsMirror.h"

#include "airplay/AirplayServer.h"

ServerSettingsMirror::ServerSettingsMirror(IAirplayServer& server, std::function<void()> onServerChange)
    : onServerChange(std::move(onServerChange))
{
    // The server replays its current settings before this returns.
    subscription = server.subscribe(this);
    // Set only after subscribe returns, so the replayed values fill the copy without calling
    // onServerChange.
    following = true;
}

ServerSettingsMirror::~ServerSettingsMirror()
{
    subscription.reset();
}

SettingsT ServerSettingsMirror::get() const
{
    std::lock_guard guard(lock);
    return settings;
}

void ServerSettingsMirror::restore(const SettingsT* restored)
{
    std::lock_guard guard(lock);
    if (restored == nullptr)
    {
        settings.airplayName = AirplayServer::defaultAirplayName;
        return;
    }
    settings = *restored;
    // An empty restored name gets the default, just as the null case above does.
    if (settings.airplayName.empty())
        settings.airplayName = AirplayServer::defaultAirplayName;
}

template <typename Value>
void ServerSettingsMirror::follow(Value SettingsT::*field, Value value)
{
    bool changed = false;
    {
        std::lock_guard guard(lock);
        changed = settings.*field != value;
        settings.*field = std::move(value);
    }
    // Called outside the lock, because the mutex is not recursive and the callback may call get.
    if (changed && following && onServerChange)
        onServerChange();
}

void ServerSettingsMirror::onAirplayNameChanged(const juce::String& name)
{
    follow(&SettingsT::airplayName, name.toStdString());
}

void ServerSettingsMirror::onExclusiveSoloActiveChanged(bool active)
{
    follow(&SettingsT::exclusiveSoloActive, active);
}

void ServerSettingsMirror::onRestrictedAccessActiveChanged(bool active)
{
    follow(&SettingsT::restrictedAccessActive, active);
}
