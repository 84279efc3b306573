#pragma once

#include <juce_events/juce_events.h>

/** One process-wide `Object`, made on first use and deleted when the framework shuts down,
    together with the framework's own shutdown-time objects, instead of with static storage
    at exit. Whatever it holds (typefaces and the glyph outlines they cache, a look and feel)
    is thus gone while the framework's leak counters still count, so that in Debug builds
    only real leaks are reported. A framework started again afterwards (a host loading the
    plug-in anew) gets a fresh object. Message thread only. */
template <typename Object>
class ReleasedAtShutdown final : private juce::DeletedAtShutdown
{
public:
    static Object& get()
    {
        if (instance == nullptr)
            instance = new ReleasedAtShutdown();
        return instance->object;
    }

    ReleasedAtShutdown(const ReleasedAtShutdown&) = delete;
    ReleasedAtShutdown& operator=(const ReleasedAtShutdown&) = delete;

private:
    ReleasedAtShutdown() = default;
    ~ReleasedAtShutdown() override { instance = nullptr; }

    Object object;

    static inline ReleasedAtShutdown* instance = nullptr;
};
