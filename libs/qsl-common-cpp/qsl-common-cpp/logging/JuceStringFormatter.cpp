/*
 * Streams a juce::String by writing its raw UTF-8 bytes.
 */
#include "qsl-common-cpp/logging/JuceStringFormatter.h"

namespace qsl
{
std::ostream& operator<<(std::ostream& stream, const juce::String& text)
{
    return stream << text.toRawUTF8();
}
} // namespace qsl
