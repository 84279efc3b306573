/*
 * Loads the receiver's RSA private key from PEM text through OpenSSL and uses it either to sign a
 * sender's Apple-Challenge or to OAEP-decrypt a session key the sender wrapped. appleChallenge
 * decodes the Base64 challenge and appends the local address and the MAC address to build the
 * payload. It pads that payload to 32 bytes and passes it to applyRsa in sign mode. applyRsa first
 * calls loadKey, which keeps the parsed key in rsaKey after its first success. The OpenSSL error
 * queue is cleared after each load and each operation, so a failure leaves no stale errors for
 * later OpenSSL calls on this thread.
 */
#include "airplay/ReceiverKey.h"

#include "airplay/ReceiverKeyPem.h"
#include "network/IpAddress.h"
#include "qsl-common-cpp/logging/Log.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace
{
// With a 16-byte challenge, a 4-byte IPv4 address and a 6-byte MAC the payload is 26 bytes, which
// the padding loop fills to 32; with a 16-byte IPv6 address it is 38 bytes and is signed unpadded.
constexpr std::size_t maxChallengeBytes = 16;
constexpr std::size_t minSignedPayloadBytes = 32;

// Refuses every password prompt: a protected key fails to load instead of waiting for
// someone to type at a terminal.
int noPassword(char*, int, int, void*) { return -1; }

// Lets unique_ptr free the context on every return path of applyRsa.
struct ContextDeleter
{
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextDeleter>;
} // namespace

// Pads the caller's string in place as well as returning it: 22 characters get "==" to reach 24.
juce::String padBase64(juce::String& text)
{
    while (text.length() % 4 != 0)
        text << "=";
    return text;
}

std::string_view ReceiverKey::embeddedPem()
{
    return receiver_key_pem::text;
}

void ReceiverKey::KeyDeleter::operator()(evp_pkey_st* key) const
{
    EVP_PKEY_free(key);
}

ReceiverKey::ReceiverKey(std::string pemText) : pem(std::move(pemText)) {}

ReceiverKey::~ReceiverKey() = default;

bool ReceiverKey::loadKey()
{
    // Already parsed, so the PEM text is not read again.
    if (rsaKey != nullptr)
        return true;

    std::unique_ptr<BIO, decltype(&BIO_free)> buffer(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (buffer != nullptr)
    {
        EVP_PKEY* key = PEM_read_bio_PrivateKey(buffer.get(), nullptr, noPassword, nullptr);
        // A key that parses but is not RSA is freed, so rsaKey stays null and the next call tries
        // again.
        if (key != nullptr && EVP_PKEY_is_a(key, "RSA"))
            rsaKey.reset(key);
        else
            EVP_PKEY_free(key);
    }
    ERR_clear_error();

    if (rsaKey == nullptr)
    {
        LOG_ERROR("No RSA private key loaded");
        return false;
    }
    return true;
}

bool ReceiverKey::applyRsa(juce::MemoryOutputStream& input, juce::MemoryBlock& output, int mode)
{
    if (!loadKey())
        return false;

    if (mode != sign && mode != unwrap)
        return false;

    Context context(EVP_PKEY_CTX_new_from_pkey(nullptr, rsaKey.get(), nullptr));
    const auto* in = static_cast<const unsigned char*>(input.getData());
    const auto inSize = input.getDataSize();
    // Output is sized to the modulus length, the most either operation writes; the call then sets
    // outSize to the actual count, which the resize at the end keeps.
    std::size_t outSize = static_cast<std::size_t>(EVP_PKEY_get_size(rsaKey.get()));
    output.setSize(outSize);
    auto* out = static_cast<unsigned char*>(output.getData());

    bool ok = context != nullptr;
    if (ok && mode == sign)
    {
        // No digest: the payload itself is padded (PKCS#1 type 1) and raised to the
        // private exponent, as the senders expect.
        ok = EVP_PKEY_sign_init(context.get()) > 0
             && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) > 0
             && EVP_PKEY_sign(context.get(), out, &outSize, in, inSize) > 0;
    }
    else if (ok)
    {
        // SHA-1 is used both as the OAEP hash and for MGF1.
        ok = EVP_PKEY_decrypt_init(context.get()) > 0
             && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) > 0
             && EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1()) > 0
             && EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha1()) > 0
             && EVP_PKEY_decrypt(context.get(), out, &outSize, in, inSize) > 0;
    }
    ERR_clear_error();

    if (!ok)
    {
        // On failure the block is emptied, so the caller never gets half-written bytes.
        output.reset();
        return false;
    }
    output.setSize(outSize);
    return true;
}

bool ReceiverKey::appleChallenge(const std::string& challenge, const asio::ip::address& localAddress,
                                 const juce::MACAddress& macAddress, std::string& response)
{
    juce::String text(challenge);
    juce::MemoryOutputStream payload;
    if (!juce::Base64::convertFromBase64(payload, padBase64(text)))
    {
        LOG_ERROR("Failed to decode challenge (Base64)");
        return false;
    }

    if (payload.getDataSize() > maxChallengeBytes)
    {
        LOG_ERROR("Invalid challenge length ({})", payload.getDataSize());
        return false;
    }

    // The listener accepts on IPv6, so an IPv4 sender shows up in IPv4-mapped form; the
    // sender signs the address as it knows it, four bytes.
    if (const auto address = withoutV4Mapping(localAddress); address.is_v4())
    {
        const auto bytes = address.to_v4().to_bytes();
        payload.write(bytes.data(), bytes.size());
    }
    else
    {
        const auto bytes = address.to_v6().to_bytes();
        payload.write(bytes.data(), bytes.size());
    }

    payload.write(macAddress.getBytes(), 6);
    while (payload.getDataSize() < minSignedPayloadBytes)
        payload.writeByte(0);

    juce::MemoryBlock signature;
    if (!applyRsa(payload, signature, sign))
    {
        LOG_ERROR("Failed to apply rsa encryption");
        return false;
    }

    // A 256-byte signature is 344 Base64 characters ending in "=="; the 342 left after stripping
    // go to the sender.
    response = juce::Base64::toBase64(signature.getData(), signature.getSize()).removeCharacters("=").toStdString();
    return true;
}
