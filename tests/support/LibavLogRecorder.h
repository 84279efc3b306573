#pragma once

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel::test
{
/** What libav writes through the process's log callback, as a host that installed a
    callback of its own sees it: install `record` with av_log_set_callback. */
class LibavLogRecorder
{
public:
    struct Message
    {
        bool fromCodecContext; // logged with a codec context (a decoder's) as its class
        int level;
        std::string text;
    };

    static void record(void* context, int level, const char* format, va_list args)
    {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        const auto* avClass = context != nullptr ? *static_cast<const AVClass* const*>(context) : nullptr;
        const bool fromCodecContext = avClass != nullptr && std::strcmp(avClass->class_name, "AVCodecContext") == 0;
        std::lock_guard lock(mutex);
        recorded.push_back({ fromCodecContext, level, text });
    }

    static std::vector<Message> messages()
    {
        std::lock_guard lock(mutex);
        return recorded;
    }

    /** How many messages a codec context wrote, and the texts of those that came at
        `level` or below (a host that prints up to that level would show them). */
    static std::size_t fromCodecContexts() { return count([](const Message& m) { return m.fromCodecContext; }); }
    static std::vector<std::string> fromCodecContextsAtOrBelow(int level)
    {
        std::vector<std::string> texts;
        for (const auto& message : messages())
            if (message.fromCodecContext && message.level <= level)
                texts.push_back(message.text);
        return texts;
    }

    static bool heard(const std::string& text)
    {
        return count([&text](const Message& m) { return m.text == text; }) > 0;
    }

private:
    template <typename Predicate>
    static std::size_t count(Predicate predicate)
    {
        std::size_t n = 0;
        for (const auto& message : messages())
            n += predicate(message) ? 1 : 0;
        return n;
    }

    static inline std::mutex mutex;
    static inline std::vector<Message> recorded;
};
} // namespace tandrel::test
