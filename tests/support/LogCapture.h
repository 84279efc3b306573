#pragma once

#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel::test
{
/** Records every line written to the default logger while it lives, next to the sinks
    already there. Lines hold the bare message (no pattern). */
class LogCapture
{
public:
    struct Line
    {
        spdlog::level::level_enum level;
        std::string message;
        std::string file;
        int line;
    };

    LogCapture();
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;

    /** Number of recorded lines whose message contains the text. */
    std::size_t count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }

    /** Waits, pumping the message loop when called on it, until a line contains the text. */
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const;

    class Sink;

private:
    std::shared_ptr<Sink> sink;
    std::shared_ptr<spdlog::logger> previous;
};
} // namespace tandrel::test
