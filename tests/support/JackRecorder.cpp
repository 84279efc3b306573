/*
 * Records two JACK input ports into a buffer sized before activation, so the real-time callback
 * only copies. The constructor opens a client on the named server without starting one, registers
 * in_1 and in_2 and activates; any failure leaves client null, which isConnected reports. The
 * callback appends each period at the offset in written, and recorded copies out what it has
 * published.
 */
#include "support/JackRecorder.h"

#include <jack/jack.h>

namespace tandrel::test
{
JackRecorder::JackRecorder(const std::string& serverName, const std::string& clientName, double maximumSeconds)
{
    jack_status_t status {};
    client = jack_client_open(clientName.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                              &status, serverName.c_str());
    if (client == nullptr)
        return;

    sampleRate = jack_get_sample_rate(client);
    // Capacity is fixed here: at 48000 Hz and 2.5 seconds each channel holds 120000 frames.
    buffer.setSize(2, static_cast<int>(sampleRate * maximumSeconds));
    buffer.clear();
    ports[0] = jack_port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ports[1] = jack_port_register(client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, &JackRecorder::process, this);
    if (ports[0] == nullptr || ports[1] == nullptr || jack_activate(client) != 0)
    {
        jack_client_close(client);
        client = nullptr;
    }
}

JackRecorder::~JackRecorder()
{
    if (client != nullptr)
    {
        jack_deactivate(client);
        jack_client_close(client);
    }
}

int JackRecorder::process(unsigned int frames, void* self)
{
    auto& recorder = *static_cast<JackRecorder*>(self);
    const auto start = recorder.written.load(std::memory_order_relaxed);
    // Takes only what still fits: with 100 free frames and a 256-frame period, 100 are copied;
    // once full, count is zero and later audio is dropped.
    const auto count = juce::jmin(static_cast<int>(frames), recorder.buffer.getNumSamples() - start);
    if (count <= 0)
        return 0;
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(recorder.ports[channel], frames));
        recorder.buffer.copyFrom(channel, start, in, count);
    }
    // Release pairs with the acquire in recorded, so a reader that sees the new count also sees
    // the samples copied before it.
    recorder.written.store(start + count, std::memory_order_release);
    return 0;
}

bool JackRecorder::connectFrom(const std::string& otherClient)
{
    if (client == nullptr)
        return false;
    const auto pattern = "^" + otherClient + ":";
    const char** outputs = jack_get_ports(client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (outputs == nullptr)
        return false;
    // Only the first two output ports JACK lists are used; a client with one port yields false.
    bool connected = outputs[0] != nullptr && outputs[1] != nullptr;
    for (int channel = 0; connected && channel < 2; ++channel)
        connected = jack_connect(client, outputs[channel], jack_port_name(ports[channel])) == 0;
    jack_free(outputs);
    return connected;
}

juce::AudioBuffer<float> JackRecorder::recorded() const
{
    const auto frames = written.load(std::memory_order_acquire);
    juce::AudioBuffer<float> copy(2, frames);
    for (int channel = 0; channel < 2; ++channel)
        copy.copyFrom(channel, 0, buffer, channel, 0, frames);
    return copy;
}
} // namespace tandrel::test
