/*
 * Holds an OpenSSL EVP_PKEY with only an RSA public key, for tests acting as a sender: the
 * constructor parses PEM text into it, wrap encrypts bytes with it, and recoverSigned undoes a raw
 * PKCS#1 v1.5 private-key signature. Each call makes its own EVP_PKEY_CTX from the shared key, so
 * calls keep no state between them.
 */
#include "support/RsaPublicKey.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace tandrel::test
{
namespace
{
using Context = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

/** Reads a public key, or the public half of a private key (which is then dropped). */
EVP_PKEY* readPublicKey(const std::string& pem)
{
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    // A failed read leaves errors on OpenSSL's per-thread queue; they are cleared before the
    // second try so they do not surface in later calls.
    if (auto* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr))
        return key;

    ERR_clear_error();
    // A fresh BIO, since the first read may have consumed the buffer.
    Bio again(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> full(
        PEM_read_bio_PrivateKey(again.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    ERR_clear_error();
    if (full == nullptr)
        return nullptr;
    unsigned char* der = nullptr;
    // Re-encoding the public half to DER and decoding it gives a key with no private part; full,
    // holding the private key, is freed on return.
    const auto size = i2d_PUBKEY(full.get(), &der);
    if (size <= 0)
        return nullptr;
    const unsigned char* cursor = der;
    auto* key = d2i_PUBKEY(nullptr, &cursor, size);
    OPENSSL_free(der);
    return key;
}

EVP_PKEY* get(const std::shared_ptr<void>& key)
{
    return static_cast<EVP_PKEY*>(key.get());
}
} // namespace

RsaPublicKey::RsaPublicKey(const std::string& pem)
{
    auto* read = readPublicKey(pem);
    if (read == nullptr)
        throw std::runtime_error("no RSA key in the PEM text");
    // Copies of an RsaPublicKey share this pointer; the deleter frees the EVP_PKEY when the last
    // copy goes.
    key = std::shared_ptr<void>(read, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
}

RsaPublicKey RsaPublicKey::fromFile(const juce::File& file)
{
    return RsaPublicKey(file.loadFileAsString().toStdString());
}

juce::MemoryBlock RsaPublicKey::wrap(const juce::MemoryBlock& bytes, bool oaep) const
{
    Context context(EVP_PKEY_CTX_new_from_pkey(nullptr, get(key), nullptr), &EVP_PKEY_CTX_free);
    // Sized to the modulus, e.g. 256 bytes for a 2048-bit key, and outSize then shrinks to what
    // was written. With that key OAEP with SHA-1 takes at most 214 input bytes and PKCS#1 v1.5 at
    // most 245; longer input makes the encrypt fail and wrap throw.
    juce::MemoryBlock out(static_cast<std::size_t>(EVP_PKEY_get_size(get(key))));
    std::size_t outSize = out.getSize();

    const bool ok = EVP_PKEY_encrypt_init(context.get()) > 0
                    && EVP_PKEY_CTX_set_rsa_padding(context.get(), oaep ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) > 0
                    && EVP_PKEY_encrypt(context.get(), static_cast<unsigned char*>(out.getData()), &outSize,
                                        static_cast<const unsigned char*>(bytes.getData()), bytes.getSize())
                           > 0;
    if (!ok)
        throw std::runtime_error("RSA wrap failed");
    out.setSize(outSize);
    return out;
}

std::optional<juce::MemoryBlock> RsaPublicKey::recoverSigned(const juce::MemoryBlock& signature) const
{
    Context context(EVP_PKEY_CTX_new_from_pkey(nullptr, get(key), nullptr), &EVP_PKEY_CTX_free);
    juce::MemoryBlock out(static_cast<std::size_t>(EVP_PKEY_get_size(get(key))));
    std::size_t outSize = out.getSize();

    const bool ok = EVP_PKEY_verify_recover_init(context.get()) > 0
                    && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) > 0
                    && EVP_PKEY_verify_recover(context.get(), static_cast<unsigned char*>(out.getData()), &outSize,
                                               static_cast<const unsigned char*>(signature.getData()),
                                               signature.getSize())
                           > 0;
    // Cleared on both outcomes, so a signature that fails to verify leaves no error queued for
    // later OpenSSL calls.
    ERR_clear_error();
    if (!ok)
        return std::nullopt;
    // outSize is the recovered payload's length, shorter than the modulus by the padding.
    out.setSize(outSize);
    return out;
}
} // namespace tandrel::test
