// Feeds arbitrary datagrams to the RTP receiver's per-packet path as its receive thread
// does: header parse, sync packets and the resend requests after a gap (sent to the
// discard port on loopback), AES-CBC decryption with a fixed key and IV, ALAC decoding
// with a fixed configuration (352 frames, 16-bit stereo), the FIFO write, and one audio
// block pulled. No memory or undefined-behaviour error, and the FIFO's positions stay in
// their bounds.
//
// An input is a series of datagrams, each preceded by its length as two big-endian bytes
// (a length past the end of the input takes what is left), so one input can hold a sync
// packet and audio packets with a gap between them. One receiver handles every input (a
// fresh one each time would spend most of the run allocating and zeroing its FIFO); each
// input starts a new stream, as an ANNOUNCE does.

#include "FuzzCheck.h"
#include "airplay/RtpReceiver.h"
#include "support/rtp/RtpPacketBuilder.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{
const std::uint8_t key[16] = { 0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                               0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C };
const std::uint8_t iv[16] = { 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                              0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F };

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Log lines are formatted as usual but go nowhere.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static asio::io_context io;
    static const asio::ip::udp::endpoint source(asio::ip::make_address("127.0.0.1"), 9);
    static RtpReceiver receiver(io);
    static const bool configured = [] {
        receiver.prepareToPlay(512, 44100.0);
        receiver.setControlPort(source.port()); // one socket for audio and control
        return receiver.setStreamParameters({ iv, sizeof(iv) }, { key, sizeof(key) }, tandrel::test::makeAlacConfig());
    }();
    FUZZ_CHECK(configured);
    receiver.requestReset();

    std::uint8_t datagram[RtpReceiver::receiveBufferSize];
    while (size >= 2)
    {
        auto length = static_cast<std::size_t>(data[0] << 8 | data[1]);
        data += 2;
        size -= 2;
        if (length > size)
            length = size;
        // What the receive thread's buffer keeps of a longer datagram.
        const auto kept = length < sizeof(datagram) ? length : sizeof(datagram);
        std::copy_n(data, kept, datagram);
        receiver.handleDatagram(datagram, kept, source);
        data += length;
        size -= length;

        const auto& fifo = receiver.getSampleFifo();
        FUZZ_CHECK(fifo.getWritePosition() >= fifo.getReadPosition());
        FUZZ_CHECK(fifo.getWritePosition() - fifo.getReadPosition() <= SampleFifo::capacityFrames);
    }

    static juce::AudioBuffer<float> block(2, 512);
    receiver.getNextAudioBlock(juce::AudioSourceChannelInfo(block));
    return 0;
}
