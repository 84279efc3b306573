// The least that a program of this framework costs with a window open and a JACK client
// running: an empty window of the editor's size and an audio callback that only clears its
// output. scripts/benchmark-idle runs it beside the standalone program, so the program's idle
// cost can be split into what the framework itself spends (its window's repaint timer,
// the audio callback) and what the program adds. Runs until it is killed.
//
//   IdleWindowFloor ['<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" .../>']
//
// The argument is the device set-up as the program's saved state holds it, so that both
// open the same device the same way; without one, the first JACK device. Whatever cannot
// be opened is said on standard error, and the floor ends.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>

namespace
{
class SilentCallback : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                          int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int channel = 0; channel < numOutputs; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::clear(outputs[channel], numSamples);
    }

    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

class EmptyContent : public juce::Component
{
public:
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkgrey); }
};
} // namespace


class IdleWindowFloor : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "IdleWindowFloor"; }
    const juce::String getApplicationVersion() override { return "1"; }

    void initialise(const juce::String&) override
    {
        // Named device type, as the program's saved state names it: without one the
        // manager takes the first type that lists any device, ALSA where it has one.
        const auto arguments = getCommandLineParameterArray();
        auto setup = arguments.isEmpty() ? nullptr : juce::parseXML(arguments[0]);
        if (setup == nullptr || !setup->hasTagName("DEVICESETUP"))
        {
            if (!arguments.isEmpty())
                return fail("the argument is not a DEVICESETUP element: " + arguments[0]);
            setup = std::make_unique<juce::XmlElement>("DEVICESETUP");
            setup->setAttribute("deviceType", "JACK");
            // A set-up that names a type but no device opens none: name the type's first.
            for (auto* type : devices.getAvailableDeviceTypes())
                if (type->getTypeName() == "JACK")
                {
                    type->scanForDevices();
                    const auto names = type->getDeviceNames(false);
                    if (!names.isEmpty())
                        setup->setAttribute("audioOutputDeviceName", names[0]);
                }
        }
        const auto error = devices.initialise(0, 2, setup.get(), false);
        auto* device = devices.getCurrentAudioDevice();
        if (error.isNotEmpty() || device == nullptr)
            return fail("no " + setup->getStringAttribute("deviceType") + " device \""
                        + setup->getStringAttribute("audioOutputDeviceName") + "\": "
                        + (error.isNotEmpty() ? error : juce::String("none opened")));
        devices.addAudioCallback(&callback);

        window = std::make_unique<juce::DocumentWindow>("IdleWindowFloor", juce::Colours::black,
                                                        juce::DocumentWindow::allButtons);
        window->setUsingNativeTitleBar(true);
        window->setContentOwned(new EmptyContent(), false);
        window->setContentComponentSize(960, 594);
        window->setVisible(true);
        std::cout << "IdleWindowFloor: running on " << device->getTypeName() << " \"" << device->getName() << "\""
                  << std::endl;
    }

    void shutdown() override
    {
        window.reset();
        devices.removeAudioCallback(&callback);
    }

private:
    void fail(const juce::String& why)
    {
        std::cerr << "IdleWindowFloor: " << why << std::endl;
        setApplicationReturnValue(1);
        quit();
    }

    juce::AudioDeviceManager devices;
    SilentCallback callback;
    std::unique_ptr<juce::DocumentWindow> window;
};

START_JUCE_APPLICATION(IdleWindowFloor)
