#pragma once

#include "core/ProviderID.h"
#include "core/SecureKeyStore.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::gateway {

// The environment variable read for each built-in provider, in provider order.
const std::vector<std::pair<core::ProviderID, std::string_view>>& providerKeyEnvironmentNames();

// Copies every non-empty provider key found in the environment into the vault: one load and one
// save per provider, so a damaged vault (which never loads) is left exactly as it is, and a failed
// save skips only that provider. Returns the summary line, "Vault updated (N providers): a, b"
// followed by a line feed, listing the providers stored in provider order.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::string loadVaultFromEnvironment(const core::SecureKeyStore& vault, const EnvironmentLookup& env);

// The process environment.
std::optional<std::string> processEnvironment(std::string_view name);

}  // namespace velmo::gateway
