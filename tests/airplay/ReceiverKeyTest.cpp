// test-labels: unit asan

#include "airplay/ReceiverKey.h"

#include "support/LogCapture.h"
#include "support/TestRsaKey.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

namespace
{
using tandrel::test::LogCapture;
using tandrel::test::TestRsaKey;

// Table rows hold plain bytes, not juce::MemoryBlock: the test framework keeps its
// parameters until the process ends, past the framework's leak check, which would report
// every block held there.
using Bytes = std::vector<std::uint8_t>;

// 1, 2, ..., count.
Bytes countingBytes(int count)
{
    Bytes bytes(static_cast<std::size_t>(count));
    // std::iota starts at 1 and adds one per byte, so countingBytes(5) is 1, 2, 3, 4, 5; as
    // uint8_t the values would wrap back to 0 after 255, but the tables use at most 17.
    std::iota(bytes.begin(), bytes.end(), std::uint8_t { 1 });
    return bytes;
}

// The same counting bytes as a juce::MemoryBlock, the type ReceiverKey and TestRsaKey take;
// building both from countingBytes keeps a row's input and its expected bytes in step.
juce::MemoryBlock counting(int count)
{
    const auto bytes = countingBytes(count);
    return { bytes.data(), bytes.size() };
}

// With padded false every '=' is removed: 16 bytes encode to 24 characters ending in "==", or 22
// without them, which is what the UnpaddedBase64 row hands to appleChallenge.
std::string base64(const juce::MemoryBlock& block, bool padded = true)
{
    auto text = juce::Base64::toBase64(block.getData(), block.getSize());
    return (padded ? text : text.removeCharacters("=")).toStdString();
}

// One fixed MAC address for every challenge; its six bytes are what the signed payload must carry
// right after the address bytes.
const juce::MACAddress mac(reinterpret_cast<const juce::uint8*>("\x02\x11\x22\x33\x44\x55"));

// padBase64 both changes its argument and returns it, so each row checks the two: lengths 2 and 6
// gain two '=' to reach 4 and 8, length 3 gains one, and lengths 0 and 4 stay as they are.
TEST(PadBase64, PadsToMultipleOfFour)
{
    for (const auto& [input, expected] : std::vector<std::pair<juce::String, juce::String>> {
             { "", "" }, { "QQ", "QQ==" }, { "QUI", "QUI=" }, { "QUJD", "QUJD" }, { "QUJDRA", "QUJDRA==" } })
    {
        auto text = input;
        EXPECT_EQ(padBase64(text), expected);
        EXPECT_EQ(text, expected);
    }
}

// One challenge row: the Base64 text and local address handed in, plus either the bytes the signed
// payload must start with or the text the log must hold when the call fails.
struct ChallengeCase
{
    std::string name;
    std::string challenge;
    std::string localAddress;
    Bytes challengeBytes; // what the challenge decodes to
    Bytes addressBytes;
    std::string error; // empty: success

    // Prints only the row's name, so a failing row is reported by name rather than as raw fields.
    friend void PrintTo(const ChallengeCase& c, std::ostream* os) { *os << c.name; }
};

class AppleChallenge : public testing::TestWithParam<ChallengeCase>
{
};

TEST_P(AppleChallenge, SignsChallengeAddressAndMac)
{
    const auto& c = GetParam();
    ReceiverKey key(TestRsaKey::get().privatePem());
    // The capture is in place before the call so that the failure text appleChallenge logs can be
    // checked.
    LogCapture log;
    std::string response;

    // The error rows check that response stays empty, so it is written only when the call
    // succeeds.
    const bool ok = key.appleChallenge(c.challenge, asio::ip::make_address(c.localAddress), mac, response);

    if (!c.error.empty())
    {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.contains(c.error));
        EXPECT_TRUE(response.empty());
        return;
    }

    ASSERT_TRUE(ok);
    // 342 characters can only be a 256-byte signature: Base64 makes 344 characters of it ending in
    // "==", and the response leaves both out.
    EXPECT_EQ(response.size(), 342u);
    EXPECT_EQ(response.find('='), std::string::npos);

    juce::String padded(response);
    juce::MemoryOutputStream signature;
    // juce's decoder is given the padding back first: padBase64 restores the two '=' the response
    // left out.
    ASSERT_TRUE(juce::Base64::convertFromBase64(signature, padBase64(padded)));
    // recoverSigned gives back the bytes the signature covers under the test key; the ASSERT stops
    // the row if nothing comes back.
    const auto payload = TestRsaKey::get().recoverSigned(signature.getMemoryBlock());
    ASSERT_TRUE(payload.has_value());

    // The expected payload is challenge, then address, then MAC: the Ipv4 row has 16 + 4 + 6 = 26
    // bytes, ShortChallengeUsedAsIs 5 + 4 + 6 = 15, and the IPv6 row 16 + 16 + 6 = 38.
    juce::MemoryBlock expected(c.challengeBytes.data(), c.challengeBytes.size());
    expected.append(c.addressBytes.data(), c.addressBytes.size());
    expected.append(mac.getBytes(), 6);
    // Zero-fills to 32 bytes by appending the empty literal's terminating NUL, one byte per pass:
    // 26 bytes gain 6 zeros, 15 gain 17, and 38 gain none.
    while (expected.getSize() < 32)
        expected.append("", 1);
    EXPECT_EQ(*payload, expected);
}

const Bytes loopback4 { 127, 0, 0, 1 };

// Ipv4Mapped expects only the four IPv4 bytes, so a mapped IPv6 address is signed as IPv4;
// SeventeenBytes decodes but is refused for its length, while the last two rows fail at the Base64
// step itself, one on a character outside the alphabet and one on padding too early.
INSTANTIATE_TEST_SUITE_P(
    Table, AppleChallenge,
    testing::Values(
        ChallengeCase { "Ipv4", base64(counting(16)), "127.0.0.1", countingBytes(16), loopback4, "" },
        ChallengeCase { "Ipv4Mapped", base64(counting(16)), "::ffff:10.0.0.5", countingBytes(16), Bytes { 10, 0, 0, 5 },
                        "" },
        ChallengeCase { "Ipv6AllSixteenBytesNoPadding", base64(counting(16)), "::1", countingBytes(16),
                        Bytes { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 }, "" },
        ChallengeCase { "UnpaddedBase64", base64(counting(16), false), "127.0.0.1", countingBytes(16), loopback4, "" },
        ChallengeCase { "ShortChallengeUsedAsIs", base64(counting(5)), "127.0.0.1", countingBytes(5), loopback4, "" },
        ChallengeCase { "SeventeenBytes", base64(counting(17)), "127.0.0.1", {}, {}, "Invalid challenge length (17)" },
        ChallengeCase { "OutsideAlphabet", "AAEC!wQFBgcICQoLDA0ODw", "127.0.0.1", {}, {},
                        "Failed to decode challenge (Base64)" },
        ChallengeCase { "PaddingTooEarly", "A===", "127.0.0.1", {}, {}, "Failed to decode challenge (Base64)" }));

// A 16-byte session key wrapped with the test key's public half must come back byte for byte
// through applyRsa in unwrap mode.
TEST(ReceiverKeyUnwrap, OaepWrappedSessionKeyComesBack)
{
    const auto sessionKey = counting(16);
    ReceiverKey key(TestRsaKey::get().privatePem());
    juce::MemoryOutputStream input;
    // applyRsa reads its input from a MemoryOutputStream and writes the result into a MemoryBlock.
    input << TestRsaKey::get().wrap(sessionKey);
    juce::MemoryBlock output;

    ASSERT_TRUE(key.applyRsa(input, output, ReceiverKey::unwrap));
    EXPECT_EQ(output, sessionKey);
}

// input is a function so the wrapped block is made only when the row runs; a row then holds no
// MemoryBlock for the framework to keep, as the note on Bytes requires of table rows.
struct UnwrapFailureCase
{
    std::string name;
    std::function<juce::MemoryBlock()> input;
    // Every row but UnknownMode keeps the default unwrap mode.
    int mode = ReceiverKey::unwrap;

    friend void PrintTo(const UnwrapFailureCase& c, std::ostream* os) { *os << c.name; }
};

class ReceiverKeyUnwrapFailure : public testing::TestWithParam<UnwrapFailureCase>
{
};

TEST_P(ReceiverKeyUnwrapFailure, GivesFalseAndNoBytes)
{
    ReceiverKey key(TestRsaKey::get().privatePem());
    juce::MemoryOutputStream input;
    input << GetParam().input();
    juce::MemoryBlock output;

    // Each failure must leave output at zero bytes as well as return false.
    EXPECT_FALSE(key.applyRsa(input, output, GetParam().mode));
    EXPECT_EQ(output.getSize(), 0u);
}

// A valid OAEP-wrapped session key, the base most failure rows alter.
juce::MemoryBlock oaepWrapped()
{
    return TestRsaKey::get().wrap(counting(16));
}

// The rows change one thing each: PKCS#1 v1.5 padding instead of OAEP, a block one byte short of
// 256 or one byte long, no bytes at all, one bit flipped inside the block, and a mode value of 2
// with an otherwise valid block.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceiverKeyUnwrapFailure,
    testing::Values(
        UnwrapFailureCase { "Pkcs1v15Wrapped", [] { return TestRsaKey::get().wrap(counting(16), false); } },
        UnwrapFailureCase { "TruncatedTo255", [] { auto b = oaepWrapped(); b.setSize(255); return b; } },
        UnwrapFailureCase { "ExtendedTo257", [] { auto b = oaepWrapped(); b.append("x", 1); return b; } },
        UnwrapFailureCase { "Empty", [] { return juce::MemoryBlock(); } },
        UnwrapFailureCase { "FlippedByte", [] { auto b = oaepWrapped(); b[100] = static_cast<char>(b[100] ^ 1); return b; } },
        UnwrapFailureCase { "UnknownMode", oaepWrapped, 2 }));

// The test key re-encoded as PKCS#8 under AES-128-CBC with a passphrase; ReceiverKey is given no
// passphrase, so this PEM is well formed but cannot be loaded.
std::string encryptedPem()
{
    std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(TestRsaKey::get().privatePem().data(), static_cast<int>(TestRsaKey::get().privatePem().size())),
        &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr),
                                                           &EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    char password[] = "secret";
    PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), EVP_aes_128_cbc(), password, 6, nullptr, nullptr);
    char* data = nullptr;
    // BIO_get_mem_data gives the length and points data at memory the BIO owns, so the bytes are
    // copied into the string before out frees them.
    const auto size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// A valid PEM private key that is a P-256 EC key rather than RSA.
std::string ecPem()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const auto size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

struct BadPemCase
{
    std::string name;
    std::function<std::string()> pem;

    friend void PrintTo(const BadPemCase& c, std::ostream* os) { *os << c.name; }
};

class ReceiverKeyBadPem : public testing::TestWithParam<BadPemCase>
{
};

// A key built from an unusable PEM has nothing to use, and each call tries to load it again: the
// two uses log "No RSA private key loaded" twice, and the challenge leaves the response empty.
TEST_P(ReceiverKeyBadPem, EveryUseFailsAndTriesAgain)
{
    ReceiverKey key(GetParam().pem());
    LogCapture log;

    juce::MemoryOutputStream input;
    input << oaepWrapped();
    juce::MemoryBlock output;
    EXPECT_FALSE(key.applyRsa(input, output, ReceiverKey::unwrap));

    std::string response;
    EXPECT_FALSE(key.appleChallenge(base64(counting(16)), asio::ip::make_address("127.0.0.1"), mac, response));
    EXPECT_EQ(log.count("No RSA private key loaded"), 2u);
    EXPECT_TRUE(log.contains("Failed to apply rsa encryption"));
    EXPECT_TRUE(response.empty());
}

// Each row fails at a different stage of loading: no text, text that is not PEM, PEM cut off at
// 800 characters, an encrypted key, and a key of the wrong type.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceiverKeyBadPem,
    testing::Values(BadPemCase { "Empty", [] { return std::string(); } },
                    BadPemCase { "NotPem", [] { return std::string("not a key"); } },
                    BadPemCase { "Truncated", [] { return TestRsaKey::get().privatePem().substr(0, 800); } },
                    BadPemCase { "PasswordProtected", encryptedPem },
                    BadPemCase { "NotRsa", ecPem }));

// A ReceiverKey made without a PEM uses embeddedPem; besides the modulus prefix, it must answer a
// challenge with a full 342-character signature.
TEST(ReceiverKey, EmbeddedDefaultIsTheKeySendersExpect)
{
    const std::string pem(ReceiverKey::embeddedPem());
    // Only the public modulus is compared, so a failure prints nothing of the key.
    EXPECT_EQ(TestRsaKey::modulusHex(pem).substr(0, 16), "e7d744f2a2e2788b");

    ReceiverKey key;
    std::string response;
    EXPECT_TRUE(key.appleChallenge(base64(counting(16)), asio::ip::make_address("127.0.0.1"), mac, response));
    EXPECT_EQ(response.size(), 342u);
}
} // namespace
