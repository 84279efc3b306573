/*
 * Helpers for tests that check what a component paints: rendering it into an image with the
 * software renderer, comparing colours with a tolerance, counting near pixels in an area, and
 * saving a PNG. RepaintCounter installs a Probe as the component's cached image, which receives
 * every repaint request and bumps a counter it shares with the RepaintCounter.
 */
#include "support/Rendering.h"

namespace tandrel::test
{
juce::Image renderComponent(juce::Component& component)
{
    // Width and height are at least 1, so a component still sized 0 gets a cleared 1 by 1 image
    // instead of an empty one.
    juce::Image image(juce::Image::ARGB, juce::jmax(1, component.getWidth()), juce::jmax(1, component.getHeight()),
                      true, juce::SoftwareImageType());
    juce::Graphics g(image);
    component.paintEntireComponent(g, true);
    return image;
}

bool coloursNear(juce::Colour a, juce::Colour b, int tolerance)
{
    // Channels are compared as ints; with the default tolerance 4, red 200 against 204 passes and
    // against 205 fails.
    auto close = [tolerance](juce::uint8 x, juce::uint8 y) { return std::abs(int(x) - int(y)) <= tolerance; };
    return close(a.getAlpha(), b.getAlpha()) && close(a.getRed(), b.getRed()) && close(a.getGreen(), b.getGreen())
        && close(a.getBlue(), b.getBlue());
}

juce::File writePngBesideTestProgram(const juce::Image& image, const juce::String& fileName)
{
    const auto file = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile(fileName);
    // Deleted first because a FileOutputStream opened on an existing file writes after its old
    // contents.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (!out.openedOk() || !png.writeImageToStream(image, out))
        return {};
    return file;
}

int countPixelsNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    // Clipping keeps getPixelAt in range; an area wholly outside the image counts 0.
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (coloursNear(image.getPixelAt(x, y), colour, tolerance))
                ++count;
    return count;
}

// The framework reports every repaint of a visible component to its cached image, which
// the component owns.
class RepaintCounter::Probe : public juce::CachedComponentImage
{
public:
    explicit Probe(std::shared_ptr<int> counter)
        : repaints(std::move(counter))
    {
    }

    void paint(juce::Graphics&) override {}
    // Both kinds of invalidation count one repaint and return false, so the request ends at the
    // probe.
    bool invalidateAll() override { return count(); }
    bool invalidate(const juce::Rectangle<int>&) override { return count(); }
    void releaseResources() override {}

private:
    bool count()
    {
        ++*repaints;
        return false;
    }

    // Shared with the RepaintCounter, so count() stays readable whichever of the two is destroyed
    // first.
    std::shared_ptr<int> repaints;
};

RepaintCounter::RepaintCounter(juce::Component& component)
    : target(&component)
{
    component.setVisible(true);
    probe = new Probe(repaints);
    // The component owns the probe from here; any repaint counted while installing it is discarded
    // by the reset that follows.
    component.setCachedComponentImage(probe);
    *repaints = 0;
}

RepaintCounter::~RepaintCounter()
{
    // The SafePointer is null once the component is gone, and the probe is removed only while it
    // is still the installed image.
    if (target != nullptr && target->getCachedComponentImage() == probe)
        target->setCachedComponentImage(nullptr);
}
} // namespace tandrel::test
