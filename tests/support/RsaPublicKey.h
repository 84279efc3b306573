#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>

namespace tandrel::test
{
/** The public half of a receiver's RSA key, which is all a sender holds: it wraps the
    session key for the receiver, and checks the receiver's Apple-Response by recovering
    what was signed. */
class RsaPublicKey
{
public:
    /** From PEM text of a public key ("BEGIN PUBLIC KEY") or of a private key, whose
        public half is kept; throws when the text holds neither. */
    explicit RsaPublicKey(const std::string& pem);
    /** Reads such PEM text from a file. */
    static RsaPublicKey fromFile(const juce::File& file);

    /** The bytes wrapped with the key, OAEP (SHA-1) as senders do, or PKCS#1 v1.5 when
        oaep is false. */
    juce::MemoryBlock wrap(const juce::MemoryBlock& bytes, bool oaep = true) const;

    /** The payload of a PKCS#1 v1.5 signature made with the private half (no digest), or
        nothing when the signature does not verify. */
    std::optional<juce::MemoryBlock> recoverSigned(const juce::MemoryBlock& signature) const;

private:
    std::shared_ptr<void> key; // EVP_PKEY, holding the public half only
};
} // namespace tandrel::test
