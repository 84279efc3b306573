#pragma once

#include <vector>

/** The level follower of a peak meter: per channel, the magnitude of the signal with an
    instant attack and an exponential release,

        y[i] = a[i] > y[i-1] ? a[i] : a[i] + r * (y[i-1] - a[i]),   a[i] = |x[i]|,

    with r = exp(-2 pi 1000 / (sampleRate * releaseMs)), and of each block the largest
    follower value and the sum of the squared follower values.

    The recursion is evaluated block-wise so that it vectorises: the block is cut into
    `lanes` segments; each segment's effect on the level entering it is a function of the
    form y -> max(C, D + r^m y) (instant attack keeps the class closed under composition),
    so the segments' functions are built side by side, the entering levels are chained
    through them, and then every segment runs the recursion above side by side from its
    entering level. The results equal the sample-by-sample recursion within float
    rounding; a block containing a non-finite sample runs sample by sample, so that NaN and
    infinity travel exactly as there.

    Plain code without the framework; `process` allocates nothing and never blocks. */
class PeakEnvelope
{
public:
    /** Side by side segments: four SSE (or NEON) vectors of floats. */
    static constexpr int lanes = 16;

    struct BlockLevels
    {
        float peak = 0.0f;
        double sumOfSquares = 0.0;
    };

    /** Sizes the state for `numChannels` and the work space for blocks of up to
        `maximumBlockSize` samples (longer blocks are taken in pieces), sets the release
        and resets every channel to 0. Allocates; not on the audio thread. */
    void prepare(double sampleRate, float releaseMs, int numChannels, int maximumBlockSize);

    /** Runs channel `channel`'s follower over `numSamples` samples and returns the block's
        largest follower value and sum of squared follower values (double precision). */
    BlockLevels process(int channel, const float* input, int numSamples) noexcept;

    /** Rounds follower levels within 1e-8 of zero (and NaN) to zero, so that a decaying
        level never turns denormal. */
    void snapToZero() noexcept;

    int getNumChannels() const noexcept { return (int) levels.size(); }
    float getReleaseFactor() const noexcept { return releaseFactor; }

private:
    BlockLevels processPiece(float& level, const float* input, int numSamples) noexcept;
    BlockLevels processSampleBySample(float& level, const float* input, int numSamples) const noexcept;
    double releasePower(int exponent) noexcept;

    float releaseFactor = 0.0f;
    std::vector<float> levels;
    // Rectified input, sample t of segment s at [t * lanes + s].
    std::vector<float> work;
    int segmentCapacity = 0;
    int cachedExponent = -1;
    double cachedPower = 0.0;
};
