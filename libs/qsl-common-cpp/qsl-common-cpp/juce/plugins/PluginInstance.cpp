#include "qsl-common-cpp/juce/plugins/PluginInstance.h"

#include "qsl-common-cpp/logging/Log.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace qsl
{
namespace
{
// Only the log reads the count: each call logs the value its own change produced, so
// concurrent registrations each report a distinct total.
std::atomic<std::int32_t> pluginInstanceCount { 0 };

juce::String hostApplicationPath()
{
    return juce::File::getSpecialLocation(juce::File::hostApplicationPath).getFullPathName();
}

void logEnvironment()
{
    const auto wrapperType = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    switch (wrapperType)
    {
        case juce::AudioProcessor::wrapperType_Standalone:
            LOG_INFO("Running inside standalone JUCE plugin host ({})", hostApplicationPath());
            break;
        case juce::AudioProcessor::wrapperType_Undefined:
            // The system's own standalone application sets no wrapper type.
            LOG_INFO("Running as standalone");
            break;
        default:
            LOG_INFO("Running as {} inside host \"{}\" ({})",
                     juce::AudioProcessor::getWrapperTypeDescription(wrapperType),
                     juce::PluginHostType().getHostDescription(), hostApplicationPath());
            break;
    }
}
} // namespace

void registerPluginInstance()
{
    const auto total = ++pluginInstanceCount;
    LOG_INFO("Added plugin instance (now {} total)", total);
    logEnvironment();
}

void unregisterPluginInstance()
{
    const auto left = --pluginInstanceCount;
    LOG_INFO("Removed plugin instance ({} left)", left);
}
} // namespace qsl
