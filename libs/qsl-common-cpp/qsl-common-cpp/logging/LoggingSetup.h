#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace qsl
{
/** Sets up the process-wide default logger "default": a rotating file in the log folder
    and a coloured standard-output sink, both with the system's line format, every level
    written, warnings and errors flushed at once and all sinks every second.

    The system uses exactly one set-up per process, made through getInstance(). Tests
    construct their own with a temporary folder and a small rotation size, each in a
    process of its own. */
class LoggingSetup
{
public:
    struct Options
    {
        juce::File folder;
        juce::String productName;
        std::size_t maxFileSize = 5'242'880;
        std::size_t maxRotatedFiles = 10;
    };

    /** The process's set-up, made on first use (concurrent first uses run it once). */
    static LoggingSetup& getInstance();

    /** The options of the process's set-up: the log folder and the product's name. */
    static Options getDefaultOptions();

    explicit LoggingSetup(const Options& options);

    LoggingSetup(const LoggingSetup&) = delete;
    LoggingSetup& operator=(const LoggingSetup&) = delete;

    /** The log file in use, or a default File when logging fell back to the console. */
    const juce::File& getLogFile() const noexcept { return logFile; }

    /** The spdlog pattern of every line; "%*" is the message padded to 100 columns. */
    static constexpr const char* linePattern = "%Y-%m-%d %T.%f%z tid=%t [%^%=L%$] %* (%s:%#)";

    /** Width of the message column. */
    static constexpr std::size_t messageColumnWidth = 100;

private:
    juce::File logFile;
};
} // namespace qsl
