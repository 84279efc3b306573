#pragma once

#include "airplay/IAirplayClient.h"

#include <algorithm>
#include <cmath>

/** Reading a sender's progress report (RTP timestamps, 44,100 per second). */
namespace TrackProgress
{
inline constexpr double timestampsPerSecond = 44100.0;

/** Beyond this fraction a track counts as ending: views clear what they show of it when no
    further report comes within `endOfTrackDelayMs`. */
inline constexpr double endOfTrackFraction = 0.95;
inline constexpr int endOfTrackDelayMs = 5000;

/** The timestamps are 32-bit and wrap: an end before the start means the counter wrapped
    during the track, so the end, and a current position that wrapped too, lie 2^32 on. */
inline IAirplayClient::Progress unwrapped(IAirplayClient::Progress progress)
{
    constexpr double wrap = 4294967296.0;
    if (progress.end < progress.start)
    {
        progress.end += wrap;
        if (progress.current < progress.start)
            progress.current += wrap;
    }
    return progress;
}

/** How far the track has played, (current - start) / (end - start) of the unwrapped
    progress; 0 where that is not a number. Not clamped: an empty track with the position
    beyond its start is infinitely far. */
inline double fractionOf(const IAirplayClient::Progress& progress)
{
    const auto p = unwrapped(progress);
    const auto fraction = (p.current - p.start) / (p.end - p.start);
    return std::isnan(fraction) ? 0.0 : fraction;
}
} // namespace TrackProgress
