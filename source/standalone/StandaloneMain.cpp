// The standalone program's entry: the plug-in's Standalone format defines `main`, which
// hands this factory to the framework's application loop.
#include "standalone/StandaloneApplication.h"

juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApplication();
}
