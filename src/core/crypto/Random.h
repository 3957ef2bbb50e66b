#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::core {

// Cryptographically strong random bytes from OpenSSL's RAND_bytes. Aborts the process if the
// generator fails: no caller can continue safely without randomness.
void fillRandom(std::span<std::uint8_t> out);
std::vector<std::uint8_t> randomBytes(std::size_t n);

// Identifiers, from the same generator taken in per-thread batches (one generator call serves many
// identifiers). Not for secrets: use fillRandom for keys, salts and nonces.
// A fresh version-4 UUID in canonical upper-case form ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
std::string makeUUID();

// `s` in that canonical upper-case form if it is a UUID text (8-4-4-4-12 hexadecimal digits, either
// case), otherwise nothing. Stored identifiers are read back through this.
std::optional<std::string> canonicalUUID(std::string_view s);

// `n` random lowercase hexadecimal digits.
std::string randomHex(std::size_t n);

}  // namespace velmo::core
