#pragma once

#include "airplay/ALACSpecificConfig.h"
#include "airplay/AlacDecoder.h"
#include "airplay/RtpHeader.h"
#include "airplay/SampleFifo.h"

#include <asio.hpp>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct evp_cipher_ctx_st;

/** The audio input of one sender: a UDP socket on a port the system chooses, a receive
    thread that decrypts (AES-128-CBC) and decodes (ALAC) the sender's RTP audio packets
    into a `SampleFifo` by timestamp and asks the sender to resend missing packets, and the
    `juce::AudioSource` side that the audio thread pulls (stereo, 44,100 Hz).

    The owner configures it (IV, key and ALAC parameters, ideally together through
    `setStreamParameters`), names the sender's address with `setPeerAddress`, starts it,
    and calls `requestReset` for every new stream. */
class RtpReceiver : public juce::AudioSource, private juce::Thread
{
public:
    /** Called on the receive thread with the RTP timestamp of every sync packet. Set it
        before `start`. */
    std::function<void(double)> onSyncReceived;

    /** Binds a UDP socket to port 0 on the unspecified IPv6 address (IPv4 senders reach it
        where the system lets one IPv6 socket serve both). Throws asio::system_error when
        the socket cannot be opened or bound. */
    explicit RtpReceiver(asio::io_context& ioContext);
    ~RtpReceiver() override;

    bool start();

    void setAesIv(const juce::MemoryBlock& iv);
    void setAesKey(const juce::MemoryBlock& key);
    void setAlacSpecificConfig(const ALACSpecificConfig& config);

    /** Replaces IV, key and ALAC parameters in one step, between two packets, once all
        three are valid (IV and key of 16 bytes, a configuration the decoder accepts).
        Otherwise logs why, changes nothing and returns false. */
    bool setStreamParameters(const juce::MemoryBlock& iv, const juce::MemoryBlock& key, const ALACSpecificConfig& config);

    /** Accepts datagrams only from this address from now on (the RTSP peer). Until it is
        set, datagrams from any address are accepted. */
    void setPeerAddress(const asio::ip::address& address);

    unsigned short getPort();
    void requestReset() noexcept { resetRequested = true; }

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override {}
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    SampleFifo& getSampleFifo() noexcept { return sampleFifo; }

    /** Decrypts and decodes one audio payload into interleaved 16-bit samples. `*outBytes`
        gives the room at `out` on entry and the bytes written on return. */
    bool decryptAndDecode(std::uint8_t* out, std::size_t* outBytes, const std::uint8_t* payload, std::size_t size);

    /** What the receive thread does with one datagram from `source`. Public so that the
        per-packet path can be measured without a socket; call it only while the receive
        thread is not running. */
    void handleDatagram(const std::uint8_t* data, std::size_t size, const asio::ip::udp::endpoint& source);

    static constexpr std::size_t receiveBufferSize = 2048;
    static constexpr std::size_t aesBlockSize = 16;

private:
    struct CipherContextDeleter
    {
        void operator()(evp_cipher_ctx_st* context) const noexcept;
    };
    using CipherContext = std::unique_ptr<evp_cipher_ctx_st, CipherContextDeleter>;

    void run() override;
    void handleAudio(Rtp::Header header, const std::uint8_t* payload, std::size_t size, bool retransmitted);
    void processAudioPacket(const Rtp::Header& header, const std::uint8_t* payload, std::size_t size, bool resetFifo);
    /** Decrypts one payload into the decoder's input buffer (decoderLock held). */
    bool decryptLocked(const std::uint8_t* payload, std::size_t size);
    /** Decrypts and decodes one payload into `floatSamples` (decoderLock held). */
    bool decryptAndDecodeLocked(const std::uint8_t* payload, std::size_t size, std::size_t& frames);
    std::size_t maxFramesLocked() const noexcept;
    void requestResend(std::uint64_t seq, std::uint64_t missing, std::size_t frameLength);
    bool isFromPeer(const asio::ip::address& source);
    static CipherContext makeDecryptContext(const juce::MemoryBlock& key);

    std::mutex decoderLock;
    asio::ip::udp::socket socket;
    AlacDecoder alacDecoder;
    juce::MemoryBlock aesIv;
    juce::MemoryBlock aesKeyData;
    CipherContext aesKey; // null until a valid key is set
    ALACSpecificConfig alacConfig {};
    std::vector<std::int16_t> pcmBuffer; // for decryptAndDecode only
    std::vector<float> floatSamples;
    SampleFifo sampleFifo;
    std::vector<float> interleavedBuffer;
    std::atomic<bool> resetRequested { true };

    std::mutex peerMutex;
    std::optional<asio::ip::address> peerAddress;

    // Receive-thread state.
    std::optional<std::uint64_t> lastAudioTimestamp;
    std::optional<std::uint64_t> highestTimestamp; // reference for unwrapping 32-bit timestamps
    std::optional<asio::ip::udp::endpoint> resendEndpoint;

    int wakePipe[2] = { -1, -1 }; // written by the destructor to wake the receive thread
};
