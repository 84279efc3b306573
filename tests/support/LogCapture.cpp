/*
 * Captures default-logger output by replacing the default logger, while the capture lives, with a
 * copy that writes to the same sinks plus an in-memory one. Lines are read back as copies, so
 * tests can search them while logging goes on.
 */
#include "support/LogCapture.h"

#include "support/MessagePump.h"

#include <spdlog/sinks/base_sink.h>

namespace tandrel::test
{
class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    std::vector<Line> snapshot()
    {
        std::lock_guard lock(mutex_);
        return recorded;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        // Runs under base_sink's mutex, the same one snapshot takes, so recording and reading
        // never overlap.
        recorded.push_back({ message.level, std::string(message.payload.data(), message.payload.size()),
                             message.source.filename != nullptr ? message.source.filename : "",
                             message.source.line });
    }

    void flush_() override {}

private:
    std::vector<Line> recorded;
};

LogCapture::LogCapture() : sink(std::make_shared<Sink>()), previous(spdlog::default_logger())
{
    auto sinks = previous->sinks();
    sinks.push_back(sink);
    auto logger = std::make_shared<spdlog::logger>(previous->name(), sinks.begin(), sinks.end());
    // Trace level lets every message reach the capture even when the previous logger filtered some
    // out.
    logger->set_level(spdlog::level::trace);
    logger->flush_on(previous->flush_level());
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture()
{
    spdlog::set_default_logger(previous);
}

std::vector<LogCapture::Line> LogCapture::lines() const
{
    return sink->snapshot();
}

std::size_t LogCapture::count(const std::string& text) const
{
    std::size_t n = 0;
    for (const auto& line : lines())
        if (line.message.find(text) != std::string::npos)
            ++n;
    return n;
}

bool LogCapture::waitFor(const std::string& text, std::chrono::milliseconds timeout) const
{
    return pumpUntil([&] { return contains(text); }, timeout);
}
} // namespace tandrel::test
