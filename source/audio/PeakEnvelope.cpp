#include "audio/PeakEnvelope.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace
{
/** Below this many samples per segment the side-by-side form saves nothing. */
constexpr int minimumSegmentLength = 4;

float releaseFactorFor(double sampleRate, float releaseMs)
{
    // The usual one-pole ballistics constant, computed in this order and precision so
    // that it is the same float as the framework's ballistics filter uses.
    const auto expFactor = -2.0 * std::numbers::pi * 1000.0 / sampleRate;
    return releaseMs < 1.0e-3f ? 0.0f : (float) std::exp(expFactor / (double) releaseMs);
}

/** One step of the follower, in exactly the form (and rounding) of the framework's
    ballistics filter: instant attack, otherwise a release towards the new magnitude. */
inline float follow(float level, float magnitude, float release) noexcept
{
    const auto factor = magnitude > level ? 0.0f : release;
    return magnitude + factor * (level - magnitude);
}

// The compiler's vector extensions: four floats per operation on SSE and NEON alike.
using Quad = float __attribute__((vector_size(4 * sizeof(float))));
using QuadBits = std::uint32_t __attribute__((vector_size(4 * sizeof(float))));
using DoublePair = double __attribute__((vector_size(2 * sizeof(double))));

/** The side-by-side segments, in vectors of four. */
constexpr int quads = PeakEnvelope::lanes / 4;
static_assert(PeakEnvelope::lanes % 4 == 0);

/** std::max lane by lane, with its choice on NaN (the first argument). */
inline Quad maximum(Quad a, Quad b) noexcept
{
    return a < b ? b : a;
}

inline Quad loadQuad(const float* source) noexcept
{
    Quad v;
    std::memcpy(&v, source, sizeof v);
    return v;
}

inline Quad magnitude(Quad v) noexcept
{
    return (Quad) ((QuadBits) v & 0x7fffffffu);
}

/** Rectifies `input`, cut into `lanes` segments of `m` samples, into `destination` with
    segment s's sample t at [t * lanes + s]: 4 x 4 transposes, then single samples. */
void gatherSegments(const float* input, int m, float* destination) noexcept
{
    constexpr auto lanes = PeakEnvelope::lanes;
    const auto whole = m & ~3;
    for (int t = 0; t < whole; t += 4)
        for (int s = 0; s < lanes; s += 4)
        {
            const auto row0 = magnitude(loadQuad(input + (s + 0) * m + t));
            const auto row1 = magnitude(loadQuad(input + (s + 1) * m + t));
            const auto row2 = magnitude(loadQuad(input + (s + 2) * m + t));
            const auto row3 = magnitude(loadQuad(input + (s + 3) * m + t));
            const Quad low01 = __builtin_shufflevector(row0, row1, 0, 4, 1, 5);
            const Quad low23 = __builtin_shufflevector(row2, row3, 0, 4, 1, 5);
            const Quad high01 = __builtin_shufflevector(row0, row1, 2, 6, 3, 7);
            const Quad high23 = __builtin_shufflevector(row2, row3, 2, 6, 3, 7);
            const Quad columns[4] = { __builtin_shufflevector(low01, low23, 0, 1, 4, 5),
                                      __builtin_shufflevector(low01, low23, 2, 3, 6, 7),
                                      __builtin_shufflevector(high01, high23, 0, 1, 4, 5),
                                      __builtin_shufflevector(high01, high23, 2, 3, 6, 7) };
            for (int k = 0; k < 4; ++k)
                std::memcpy(destination + (t + k) * lanes + s, &columns[k], sizeof(Quad));
        }
    for (int t = whole; t < m; ++t)
        for (int s = 0; s < lanes; ++s)
            destination[t * lanes + s] = std::abs(input[s * m + t]);
}
} // namespace

void PeakEnvelope::prepare(double sampleRate, float releaseMs, int numChannels, int maximumBlockSize)
{
    releaseFactor = sampleRate > 0.0 ? releaseFactorFor(sampleRate, releaseMs) : 0.0f;
    levels.assign((size_t) std::max(numChannels, 0), 0.0f);
    segmentCapacity = (std::max(maximumBlockSize, 0) + lanes - 1) / lanes;
    work.assign((size_t) (segmentCapacity * lanes), 0.0f);
    cachedExponent = -1;
}

void PeakEnvelope::snapToZero() noexcept
{
    for (auto& level : levels)
        if (!(level < -1.0e-8f || level > 1.0e-8f))
            level = 0.0f;
}

PeakEnvelope::BlockLevels PeakEnvelope::process(int channel, const float* input, int numSamples) noexcept
{
    BlockLevels total;
    if (channel < 0 || channel >= (int) levels.size() || numSamples <= 0)
        return total;

    auto& level = levels[(size_t) channel];
    const auto pieceLength = std::max(segmentCapacity * lanes, 1);
    for (int start = 0; start < numSamples; start += pieceLength)
    {
        const auto piece = processPiece(level, input + start, std::min(pieceLength, numSamples - start));
        total.peak = std::max(total.peak, piece.peak);
        total.sumOfSquares += piece.sumOfSquares;
    }
    return total;
}

PeakEnvelope::BlockLevels PeakEnvelope::processSampleBySample(float& level, const float* input, int numSamples) const noexcept
{
    BlockLevels result;
    auto y = level;
    for (int i = 0; i < numSamples; ++i)
    {
        y = follow(y, std::abs(input[i]), releaseFactor);
        result.peak = std::max(result.peak, y);
        result.sumOfSquares += (double) y * (double) y;
    }
    level = y;
    return result;
}

double PeakEnvelope::releasePower(int exponent) noexcept
{
    if (exponent != cachedExponent)
    {
        cachedPower = std::pow((double) releaseFactor, exponent);
        cachedExponent = exponent;
    }
    return cachedPower;
}

PeakEnvelope::BlockLevels PeakEnvelope::processPiece(float& level, const float* input, int numSamples) noexcept
{
    const auto m = numSamples / lanes; // samples per segment; the rest follow one by one
    if (m < minimumSegmentLength || !std::isfinite(level))
        return processSampleBySample(level, input, numSamples);

    const auto r = releaseFactor;
    const auto c = 1.0f - r; // exact whenever r >= 0.5, as at any audio rate with this release

    // Rectified, segment s's sample t at [t * lanes + s].
    auto* magnitudes = work.data();
    gatherSegments(input, m, magnitudes);

    // Each segment as a function of its entering level y: max(C, D + r^m y). With an
    // instant attack one step is y -> max(a, c a + r y), and composing keeps the form.
    Quad through[quads] {}, offset[quads] {}, largest[quads] {};
    for (int t = 0; t < m; ++t)
        for (int q = 0; q < quads; ++q)
        {
            const auto a = loadQuad(magnitudes + t * lanes + 4 * q);
            const auto released = c * a;
            through[q] = maximum(a, released + r * through[q]);
            offset[q] = released + r * offset[q];
            largest[q] = maximum(largest[q], a);
        }

    // Infinity or NaN in the input: take the piece one sample at a time, as the reference
    // recursion would carry them.
    for (int s = 0; s < lanes; ++s)
        if (!std::isfinite(offset[s / 4][s % 4]))
            return processSampleBySample(level, input, numSamples);

    // The level entering each segment. A follower never exceeds the larger of its entering
    // level and the magnitudes since, and never falls below the last magnitude: holding to
    // those bounds keeps held and constant levels exact despite rounding.
    // Chained in double precision: the same rounding of r^m, repeated block after block,
    // would otherwise drift a long release away from the per-sample recursion.
    const auto power = releasePower(m);
    Quad entering[quads];
    auto y = (double) level;
    for (int s = 0; s < lanes; ++s)
    {
        entering[s / 4][s % 4] = (float) y;
        const auto next = std::max((double) through[s / 4][s % 4], (double) offset[s / 4][s % 4] + power * y);
        const auto upper = std::max(y, (double) largest[s / 4][s % 4]);
        y = std::max((double) magnitudes[(m - 1) * lanes + s], std::min(next, upper));
    }

    // Every segment's follower values, side by side, in the reference recursion's form
    // (`follow`: instant attack, otherwise a release towards the new magnitude).
    Quad peak[quads] {};
    DoublePair sumOfSquares[2 * quads] {};
    const Quad release = Quad {} + r;
    for (int t = 0; t < m; ++t)
        for (int q = 0; q < quads; ++q)
        {
            const auto a = loadQuad(magnitudes + t * lanes + 4 * q);
            const Quad factor = a > entering[q] ? Quad {} : release;
            entering[q] = a + factor * (entering[q] - a);
            peak[q] = maximum(peak[q], entering[q]);
            const auto low = __builtin_convertvector(__builtin_shufflevector(entering[q], entering[q], 0, 1), DoublePair);
            const auto high = __builtin_convertvector(__builtin_shufflevector(entering[q], entering[q], 2, 3), DoublePair);
            sumOfSquares[2 * q] += low * low;
            sumOfSquares[2 * q + 1] += high * high;
        }

    level = entering[quads - 1][3];
    auto result = processSampleBySample(level, input + lanes * m, numSamples - lanes * m);
    for (int s = 0; s < lanes; ++s)
    {
        result.peak = std::max(result.peak, peak[s / 4][s % 4]);
        result.sumOfSquares += sumOfSquares[s / 2][s % 2];
    }
    return result;
}
