#pragma once

#include <atomic>

/** One channel's level: peak and RMS as linear amplitudes (1.0 = full scale). Eight bytes,
    so a level travels between threads as one lock-free atomic word. */
struct MeterLevel
{
    float peak = 0.0f;
    float rms = 0.0f;

    friend bool operator==(const MeterLevel&, const MeterLevel&) = default;
};

static_assert(sizeof(MeterLevel) == 8);
static_assert(std::atomic<MeterLevel>::is_always_lock_free);
