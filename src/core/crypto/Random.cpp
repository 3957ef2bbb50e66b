#include "core/crypto/Random.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace velmo::core {

void fillRandom(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        std::fputs("velmo-router: the system random generator failed\n", stderr);
        std::abort();
    }
}

std::vector<std::uint8_t> randomBytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    fillRandom(v);
    return v;
}

std::string makeUUID() {
    std::uint8_t b[16];
    fillRandom(b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(kHex[b[i] >> 4]);
        s.push_back(kHex[b[i] & 0xF]);
    }
    return s;
}

std::string randomHex(std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::vector<std::uint8_t> b((n + 1) / 2);
    fillRandom(b);
    std::string s;
    s.reserve(n);
    for (std::size_t i = 0; i < n; ++i) s.push_back(kHex[(i % 2 == 0) ? (b[i / 2] >> 4) : (b[i / 2] & 0xF)]);
    return s;
}

}  // namespace velmo::core
