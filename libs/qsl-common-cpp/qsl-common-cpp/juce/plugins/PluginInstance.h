#pragma once

namespace qsl
{
/** Counts a new audio-processor instance of this process and logs its total and the
    environment it runs in: the system's own standalone application, the framework's
    standalone plug-in host, or a plug-in format inside a named host. Any thread. */
void registerPluginInstance();

/** Counts an instance out again and logs how many are left. Any thread. */
void unregisterPluginInstance();
} // namespace qsl
