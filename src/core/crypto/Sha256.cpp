/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and compares byte strings without
 * letting the time taken show where they differ.
 */
#include "core/crypto/Sha256.h"

#include "core/text/Hex.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace velmo::core {

std::array<std::uint8_t, 32> sha256(std::string_view data) {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

std::string sha256Hex(std::string_view data) {
    return text::hexEncoded(sha256(data));
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // Only the lengths are compared in ordinary time; CRYPTO_memcmp then reads every byte whatever
    // it finds.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace velmo::core
