/*
 * Paints a segmented peak meter. setLevels converts each linear peak to dB and stores it,
 * repainting only when some channel's lit-segment count changes. paint lights a segment when the
 * stored level reaches thresholdOf for that segment. segmentColours holds one colour per segment
 * and also fixes how many segments there are, so it is rebuilt at the same size whenever setStyle
 * changes the colours.
 */
#include "gui/components/LedMeter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Starting level for every channel; it lies below the default minDb, so a new meter lights
// nothing.
constexpr float silentDb = -100.0f;
constexpr float cornerRadius = 1.5f;
} // namespace

LedMeter::LedMeter(int channels, int numSegments) : numChannels(std::max(channels, 0))
{
    buildSegmentColours(std::max(numSegments, 0));
    levels.insertMultiple(0, silentDb, numChannels);
    repaint();
}

void LedMeter::setLevels(const juce::Array<MeterLevel>& newLevels)
{
    const auto count = std::min(newLevels.size(), numChannels);
    bool shownChanged = false;
    for (int channel = 0; channel < count; ++channel)
    {
        const auto peak = newLevels.getReference(channel).peak;
        // Written as "not above zero" so that a NaN peak also reads as silence.
        const auto level = !(peak > 0.0f) ? style.minDb : std::max(20.0f * std::log10(peak), style.minDb);
        shownChanged = shownChanged || litSegments(level) != litSegments(levels[channel]);
        levels.set(channel, level);
    }
    // A level that moves within one segment changes no pixel.
    if (shownChanged)
        repaint();
}

int LedMeter::litSegments(float level) const
{
    int lit = 0;
    // The loop counts from the bottom segment upward and stops at the first unlit one. With 12
    // segments and the default range, -6.02 dB reaches -10 (segment 2) but not -5 (segment 1), so
    // 10 segments are lit. With no segments the loop never calls thresholdOf.
    for (int segment = segmentColours.size(); --segment >= 0 && (double) level >= thresholdOf(segment);)
        ++lit;
    return lit;
}

void LedMeter::setStyle(const Style& newStyle)
{
    style = newStyle;
    buildSegmentColours(segmentColours.size());
    repaint();
}

void LedMeter::paint(juce::Graphics& g)
{
    const auto numSegments = segmentColours.size();
    if (numChannels == 0 || numSegments == 0)
        return;

    const auto bounds = getLocalBounds();
    // The division is integer, so leftover pixels stay unpainted at the right: a width of 100 with
    // 3 channels gives 33-pixel columns and 1 spare pixel.
    const auto columnWidth = bounds.getWidth() / numChannels;
    const auto rowHeight = bounds.getHeight() / numSegments;

    auto columnX = bounds.getX();
    auto widthLeft = bounds.getWidth();
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto width = std::min(columnWidth, widthLeft);
        const auto cellWidth = std::max(width - 2, 0);
        const auto level = (double) levels[channel];

        auto cellY = bounds.getY() + 1;
        // Rows keep a 1-pixel margin at the top and bottom but are sized from the full height, so
        // the bottom row absorbs the shortfall. A height of 60 with 12 segments gives rows of 5
        // and a last row of 3.
        auto heightLeft = std::max(bounds.getHeight() - 2, 0);
        for (int segment = 0; segment < numSegments; ++segment)
        {
            const auto cellHeight = std::min(rowHeight, heightLeft);
            const juce::Rectangle<float> cell((float) (columnX + 1), (float) cellY, (float) cellWidth,
                                              (float) cellHeight);
            g.setColour(juce::Colours::black);
            g.fillRoundedRectangle(cell, cornerRadius);

            // Each cell is first painted black as its unlit state. A lit cell adds its colour
            // inset by half a pixel, leaving a thin black rim.
            if (level >= thresholdOf(segment))
            {
                const juce::Rectangle<float> lit(cell.getX() + 0.5f, cell.getY() + 0.5f,
                                                 std::max(cell.getWidth() - 1.0f, 0.0f),
                                                 std::max(cell.getHeight() - 1.0f, 0.0f));
                g.setColour(segmentColours.getReference(segment));
                g.fillRoundedRectangle(lit, cornerRadius);
            }

            cellY += cellHeight;
            heightLeft -= cellHeight;
        }

        columnX += width;
        widthLeft -= width;
    }
}

void LedMeter::buildSegmentColours(int numSegments)
{
    segmentColours.clearQuick();
    if (numSegments <= 0)
        return;

    // The framework's own gradient table: its last entry is exactly the bottom colour.
    const juce::ColourGradient gradient(style.topColour, 0.0f, 0.0f, style.bottomColour, 0.0f, 1.0f, false);
    std::vector<juce::PixelARGB> table((size_t) numSegments);
    gradient.createLookupTable(table.data(), numSegments);
    for (const auto& pixel : table)
        segmentColours.add(juce::Colour(pixel));
}

double LedMeter::thresholdOf(int index) const
{
    // This is reached only with at least one segment, so the division is never by zero. The
    // default range with 12 segments gives steps of 5 dB.
    const auto step = ((double) style.maxDb - (double) style.minDb) / segmentColours.size();
    return (double) style.maxDb - index * step;
}
