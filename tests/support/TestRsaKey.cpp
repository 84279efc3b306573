/*
 * Generates one 2048-bit RSA key per process on first use, keeps its private half as PEM text, and
 * builds the public-key helper from that same text. modulusHex parses any private PEM and reports
 * its RSA modulus as hexadecimal.
 */
#include "support/TestRsaKey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

namespace tandrel::test
{
namespace
{
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key readKey(const std::string& pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // A failed parse leaves entries in OpenSSL's error queue; clearing them keeps them out of
    // later, unrelated error checks.
    ERR_clear_error();
    return key;
}
} // namespace

const TestRsaKey& TestRsaKey::get()
{
    // A function-local static is constructed once, on the first call to get, and later calls
    // return the same key.
    static const TestRsaKey key;
    return key;
}

TestRsaKey::TestRsaKey()
{
    Key key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (key == nullptr || bio == nullptr
        || PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("RSA test key generation failed");

    char* data = nullptr;
    const auto size = BIO_get_mem_data(bio.get(), &data);
    pem.assign(data, static_cast<std::size_t>(size));
    publicHalf = std::make_unique<RsaPublicKey>(pem);
}

std::string TestRsaKey::modulusHex(const std::string& privatePem)
{
    const auto key = readKey(privatePem);
    BIGNUM* modulus = nullptr;
    if (key == nullptr || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &modulus) != 1)
        return {};

    char* hex = BN_bn2hex(modulus);
    // BN_bn2hex writes upper case; lowering it lets results be compared as plain strings.
    std::string text = juce::String(hex).toLowerCase().toStdString();
    OPENSSL_free(hex);
    BN_free(modulus);
    return text;
}
} // namespace tandrel::test
