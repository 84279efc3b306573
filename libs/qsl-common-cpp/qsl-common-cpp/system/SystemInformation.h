#pragma once

#include <juce_core/juce_core.h>

namespace qsl
{
/** The machine as the framework's system information reports it, for log files and
    diagnostics. Holds no user name, host name, address or path. */
struct SystemInformation
{
    /** Reads the values from the system, in the order of the fields. */
    SystemInformation();

    juce::String operatingSystem;
    juce::String device;
    juce::String deviceManufacturer;
    int cpuLogicalCores = 0;
    int cpuPhysicalCores = 0;
    int memorySizeMegabytes = 0;
    juce::String cpuVendor;
    juce::String cpuModel;
    int cpuSpeedMegahertz = 0;
    juce::String juceVersion;
    bool operatingSystem64Bit = false;

    /** The fixed-width block: a heading and one labelled line per field, every line ended
        by "\r\n". */
    juce::String toText() const;
};

/** The user block of the running system (UserInformation). */
juce::String getBasicUserInformation();

/** The system block of the running system. */
juce::String getBasicSystemInformation();

/** Logs the user block, then the system block, each as one info line. */
void logBasicSystemInformation();
} // namespace qsl
