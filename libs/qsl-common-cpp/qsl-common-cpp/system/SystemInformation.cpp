/*
 * Collects operating system, device, CPU, memory and JUCE details into a SystemInformation
 * snapshot at construction and formats them as indented, CRLF-terminated lines. The free functions
 * build a fresh snapshot, or a UserInformation one, on each call, so every log reflects the values
 * at that moment.
 */
#include "qsl-common-cpp/system/SystemInformation.h"

#include "qsl-common-cpp/logging/Log.h"
#include "qsl-common-cpp/system/UserInformation.h"

namespace qsl
{
SystemInformation::SystemInformation()
    : operatingSystem(juce::SystemStats::getOperatingSystemName()),
      device(juce::SystemStats::getDeviceDescription()),
      deviceManufacturer(juce::SystemStats::getDeviceManufacturer()),
      cpuLogicalCores(juce::SystemStats::getNumCpus()),
      cpuPhysicalCores(juce::SystemStats::getNumPhysicalCpus()),
      memorySizeMegabytes(juce::SystemStats::getMemorySizeInMegabytes()),
      cpuVendor(juce::SystemStats::getCpuVendor()),
      cpuModel(juce::SystemStats::getCpuModel()),
      cpuSpeedMegahertz(juce::SystemStats::getCpuSpeedInMegahertz()),
      juceVersion(juce::SystemStats::getJUCEVersion()),
      operatingSystem64Bit(juce::SystemStats::isOperatingSystem64Bit())
{
}

juce::String SystemInformation::toText() const
{
    juce::String text;
    // Every line ends in \r\n, and the header line keeps its trailing spaces, so the text is the
    // same bytes on every platform; memory and speed are bare numbers followed by their unit, for
    // example 3200MHz.
    text << "System information:    \r\n"
         << "  OS:                  " << operatingSystem << "\r\n"
         << "  Device:              " << device << "\r\n"
         << "  Device manufacturer: " << deviceManufacturer << "\r\n"
         << "  CPU logical cores:   " << cpuLogicalCores << "\r\n"
         << "  CPU physical cores:  " << cpuPhysicalCores << "\r\n"
         << "  Memory size:         " << memorySizeMegabytes << "MB\r\n"
         << "  CPU Vendor:          " << cpuVendor << "\r\n"
         << "  CPU Model:           " << cpuModel << "\r\n"
         << "  CPU Speed:           " << cpuSpeedMegahertz << "MHz\r\n"
         << "  JUCE Version:        " << juceVersion << "\r\n"
         << "  64bit (OS):          " << (operatingSystem64Bit ? "true" : "false") << "\r\n";
    return text;
}

juce::String getBasicUserInformation()
{
    return UserInformation().toText();
}

juce::String getBasicSystemInformation()
{
    return SystemInformation().toText();
}

void logBasicSystemInformation()
{
    // Two separate info lines are written, the user block first, each carrying one multi-line
    // block.
    LOG_INFO("{}", getBasicUserInformation());
    LOG_INFO("{}", getBasicSystemInformation());
}
} // namespace qsl
