#include "core/crypto/Random.h"

#include "core/text/ASCII.h"
#include "core/text/Hex.h"

#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmo::core {

void fillRandom(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        std::fputs("velmo-router: the system random generator failed\n", stderr);
        std::abort();
    }
}

namespace {

// Identifiers (UUIDs, response ids) are not secrets, but they must not repeat: they come from the
// same generator, drawn from a per-thread batch so that a request pays one generator call per few
// dozen ids instead of several. A fork gives the child fresh batches, so parent and child never
// hand out the same bytes.
std::atomic<unsigned> g_forkGeneration{0};

void takeIdentifierBytes(std::uint8_t* out, std::size_t n) {
    constexpr std::size_t kBatch = 512;
    struct Batch {
        std::uint8_t bytes[kBatch];
        std::size_t used = kBatch;
        unsigned generation = 0;
    };
    thread_local Batch batch;
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { g_forkGeneration.fetch_add(1); });
        return true;
    }();
    (void)registered;
    if (n > kBatch) {
        fillRandom({out, n});
        return;
    }
    const unsigned generation = g_forkGeneration.load(std::memory_order_relaxed);
    if (batch.generation != generation) {
        batch.generation = generation;
        batch.used = kBatch;
    }
    if (kBatch - batch.used < n) {
        fillRandom(batch.bytes);
        batch.used = 0;
    }
    std::memcpy(out, batch.bytes + batch.used, n);
    std::memset(batch.bytes + batch.used, 0, n);  // every byte is handed out once
    batch.used += n;
}

}  // namespace

std::vector<std::uint8_t> randomBytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    fillRandom(v);
    return v;
}

std::string makeUUID() {
    std::uint8_t b[16];
    takeIdentifierBytes(b, sizeof b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        text::appendHex(s, b[i], text::HexDigits::upperCase);
    }
    return s;
}

std::optional<std::string> canonicalUUID(std::string_view s) {
    if (s.size() != 36) return std::nullopt;
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
            out.push_back(c);
        } else {
            if (!text::isASCIIHexDigit(c)) return std::nullopt;
            out.push_back(text::asciiUpper(c));
        }
    }
    return out;
}

std::string randomHex(std::size_t n) {
    std::vector<std::uint8_t> b((n + 1) / 2);
    takeIdentifierBytes(b.data(), b.size());
    std::string s = text::hexEncoded(b);
    s.resize(n);  // an odd count leaves out the low half of the last byte
    return s;
}

}  // namespace velmo::core
