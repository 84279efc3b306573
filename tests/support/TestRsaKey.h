#pragma once

#include "support/RsaPublicKey.h"

#include <juce_core/juce_core.h>

#include <memory>

#include <optional>
#include <string>

namespace tandrel::test
{
/** A 2048-bit RSA key generated for the test process (never the receiver's real key),
    with what a sender does with the public half: wrap a session key, and check an
    Apple-Response by recovering the signed payload. */
class TestRsaKey
{
public:
    /** One key per test process, generated on first use. */
    static const TestRsaKey& get();

    /** The private key as PKCS#1 PEM text, the form the receiver's key setting takes. */
    const std::string& privatePem() const { return pem; }

    /** The bytes wrapped with the public key, OAEP (SHA-1) as senders do, or PKCS#1 v1.5
        when oaep is false. */
    juce::MemoryBlock wrap(const juce::MemoryBlock& bytes, bool oaep = true) const { return publicHalf->wrap(bytes, oaep); }

    /** The payload of a PKCS#1 v1.5 signature made with the private key (no digest), or
        nothing when the signature does not verify. */
    std::optional<juce::MemoryBlock> recoverSigned(const juce::MemoryBlock& signature) const
    {
        return publicHalf->recoverSigned(signature);
    }

    /** What a sender holds of this key. */
    const RsaPublicKey& publicKey() const { return *publicHalf; }

    /** The modulus of the RSA private key in PEM text, as lower-case hexadecimal; empty
        when the text holds no RSA key. */
    static std::string modulusHex(const std::string& privatePem);

private:
    TestRsaKey();
    std::string pem;
    std::unique_ptr<RsaPublicKey> publicHalf;
};
} // namespace tandrel::test
