#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <string>

struct _jack_client;
struct _jack_port;

namespace tandrel::test
{
/** A JACK client of the test that records two input ports ("in_1", "in_2") into memory
    from the moment it is activated, up to a fixed length (then it stops recording).
    The process callback only copies into the buffer prepared beforehand. */
class JackRecorder
{
public:
    JackRecorder(const std::string& serverName, const std::string& clientName, double maximumSeconds);
    ~JackRecorder();

    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    bool isConnected() const noexcept { return client != nullptr; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Connects the output ports of another client, in order, to in_1 and in_2; false when
        it has fewer than two output ports or a connection fails. */
    bool connectFrom(const std::string& otherClient);

    /** The audio recorded so far (two channels). */
    juce::AudioBuffer<float> recorded() const;

private:
    static int process(unsigned int frames, void* self);

    _jack_client* client = nullptr;
    _jack_port* ports[2] {};
    juce::AudioBuffer<float> buffer;
    std::atomic<int> written { 0 };
    double sampleRate = 0.0;
};
} // namespace tandrel::test
