#pragma once

#include <asio/ip/address.hpp>
#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

/** Appends "=" to text until its length is a multiple of 4 and returns the result.
    Every Base64 text from a sender passes through it before decoding, since senders may
    leave the padding off. */
juce::String padBase64(juce::String& text);

/** The receiver's RSA private key and the two things done with it: signing the
    Apple-Challenge of a sender, and unwrapping the AES session key that a sender wrapped
    with the public half.

    The key is held as PEM text until first use, then parsed once; a text that does not
    parse is tried again on the next use. The text is never logged. One instance per
    connection, used by that connection's request handling only (no lock). */
class ReceiverKey
{
public:
    enum Mode
    {
        sign = 0,   // private-key encryption with PKCS#1 v1.5 padding (the challenge)
        unwrap = 1, // private-key decryption with OAEP (SHA-1) padding (the session key)
    };

    /** The key compiled into this build (TANDREL_RSA_KEY_FILE). */
    static std::string_view embeddedPem();

    /** Takes the PEM text of an RSA private key (PKCS#1 or PKCS#8, without password). */
    explicit ReceiverKey(std::string pemText = std::string(embeddedPem()));
    ~ReceiverKey();

    ReceiverKey(const ReceiverKey&) = delete;
    ReceiverKey& operator=(const ReceiverKey&) = delete;

    /** The Apple-Response for a Base64 challenge of at most 16 bytes: the challenge, the
        address at which the sender reached us (4 bytes for IPv4 and IPv4-mapped IPv6, 16
        for other IPv6) and the MAC address, zero-padded to 32 bytes, signed, as Base64
        without "=". Failures are logged and give false. */
    bool appleChallenge(const std::string& challenge, const asio::ip::address& localAddress,
                        const juce::MACAddress& macAddress, std::string& response);

    /** Signs or unwraps the bytes written to input (mode: sign or unwrap). Failures,
        including a key that does not load and an unknown mode, give false. */
    bool applyRsa(juce::MemoryOutputStream& input, juce::MemoryBlock& output, int mode);

private:
    struct KeyDeleter
    {
        void operator()(evp_pkey_st* key) const;
    };

    std::string pem;
    std::unique_ptr<evp_pkey_st, KeyDeleter> rsaKey;

    bool loadKey();
};
