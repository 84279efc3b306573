/*
 * Builds the process-wide default spdlog logger from a rotating file sink and a colour console
 * sink. Both share one line format, whose message column comes from a custom '*' flag. The
 * constructor falls back to console-only output when the file sink cannot be opened, and it
 * records the file's path only when the sink opened. getInstance constructs one set-up with the
 * default options on first use.
 */
#include "qsl-common-cpp/logging/LoggingSetup.h"

#include "qsl-common-cpp/BuildInfo.h"
#include "qsl-common-cpp/logging/Log.h"
#include "qsl-common-cpp/logging/Logging.h"
#include "qsl-common-cpp/system/LegacyFolder.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <chrono>
#include <memory>
#include <vector>

namespace qsl
{
namespace
{
// spdlog caps pattern padding at 64 columns; this flag writes the message and pads it
// to the full message column, counting UTF-8 characters rather than bytes.
class MessageColumnFlag final : public spdlog::custom_flag_formatter
{
public:
    void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& destination) override
    {
        const auto& payload = message.payload;
        destination.append(payload.data(), payload.data() + payload.size());

        std::size_t characters = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 sequence, so counting the other bytes counts
        // characters; for example, "é" is two bytes but one character.
        for (const char c : payload)
            if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u)
                ++characters;

        // Messages of 100 characters or more get no padding and are not cut.
        for (; characters < LoggingSetup::messageColumnWidth; ++characters)
            destination.push_back(' ');
    }

    std::unique_ptr<custom_flag_formatter> clone() const override
    {
        return std::make_unique<MessageColumnFlag>();
    }
};

std::unique_ptr<spdlog::formatter> makeLineFormatter()
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flag is registered before set_pattern, which parses %* when it compiles the pattern.
    formatter->add_flag<MessageColumnFlag>('*').set_pattern(LoggingSetup::linePattern);
    return formatter;
}

} // namespace

LoggingSetup& LoggingSetup::getInstance()
{
    static LoggingSetup instance(getDefaultOptions());
    return instance;
}

LoggingSetup::Options LoggingSetup::getDefaultOptions()
{
    Options options;
    options.folder = getLogfilesFolder();
    options.productName = build_info::productName;
    return options;
}

LoggingSetup::LoggingSetup(const Options& options)
{
    // Nothing here may throw: the first processor of the process runs this in its
    // constructor, which must survive an unwritable home folder.
    try
    {
        if (const auto created = options.folder.createDirectory(); created.failed())
            LOG_ERROR("Failed to create logfiles folder");

        // For example, folder /x and product "My Product" give /x/My_Product.log.
        const auto path = fmt::format("{}/{}", options.folder.getFullPathName(), getLogFileName(options.productName));

        std::vector<spdlog::sink_ptr> sinks;
        std::string fileError;
        std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> fileSink;
        try
        {
            // The final false means the sink does not rotate when opened; it rotates only once a
            // write would pass maxFileSize.
            fileSink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, options.maxFileSize,
                                                                              options.maxRotatedFiles, false);
            sinks.push_back(fileSink);
        }
        catch (const std::exception& e)
        {
            fileError = e.what();
        }

        auto consoleSink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
        sinks.push_back(consoleSink);

        auto logger = std::make_shared<spdlog::logger>("default", sinks.begin(), sinks.end());
        // spdlog refuses to register a second logger under a name already in use, so any earlier
        // "default" is dropped first.
        spdlog::drop("default");
        spdlog::register_logger(logger);
        spdlog::set_default_logger(logger);
        // spdlog::set_formatter applies to every registered logger and its sinks, so it runs after
        // the new logger is registered.
        spdlog::set_formatter(makeLineFormatter());

        logger->flush_on(spdlog::level::warn);
        logger->set_level(spdlog::level::trace);
        spdlog::flush_every(std::chrono::seconds(1));

        LOG_INFO("==================== Starting new log on {} ====================",
                 juce::SystemStats::getOperatingSystemName());

        if (fileSink != nullptr)
        {
            logFile = juce::File(juce::String::fromUTF8(fileSink->filename().c_str()));
            LOG_INFO("Logging to: ({})", fileSink->filename());
        }
        else
        {
            LOG_ERROR("Failed to open log file {}, logging to the console only: {}", path, fileError);
        }

        logBasicBuildInformation();

#if JUCE_MAC
        // On macOS, the older log folder is removed from the same user log folder.
        removeLegacyFolder(juce::File("~/Library/Logs").getChildFile("Vantorel_Audio"));
#endif
    }
    catch (const std::exception& e)
    {
        // Whatever logger is in place by now still reaches the console.
        LOG_ERROR("Logging set-up failed: {}", e.what());
    }
}
} // namespace qsl
