#include "plugin/ServerSettingsMirror.h"

#include "airplay/AirplayServer.h"

ServerSettingsMirror::ServerSettingsMirror(IAirplayServer& server)
{
    // The server replays its current settings before this returns.
    subscription = server.subscribe(this);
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
    if (settings.airplayName.empty())
        settings.airplayName = AirplayServer::defaultAirplayName;
}

void ServerSettingsMirror::onAirplayNameChanged(const juce::String& name)
{
    const auto utf8 = name.toStdString();
    std::lock_guard guard(lock);
    settings.airplayName = utf8;
}

void ServerSettingsMirror::onExclusiveSoloActiveChanged(bool active)
{
    std::lock_guard guard(lock);
    settings.exclusiveSoloActive = active;
}

void ServerSettingsMirror::onRestrictedAccessActiveChanged(bool active)
{
    std::lock_guard guard(lock);
    settings.restrictedAccessActive = active;
}
