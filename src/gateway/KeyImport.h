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

// What one import did: the providers stored, and one line per refusal or failure saying which
// providers were not saved and why.
struct KeyImportReport {
    std::vector<std::string_view> stored;  // raw ids, in provider order
    std::vector<std::string> problems;     // complete sentences for standard error

    // Every key found was stored (also when none was found).
    bool succeeded() const { return problems.empty(); }
    // "Vault updated (N providers): a, b" followed by a line feed.
    std::string summaryLine() const;
};

// Copies every non-empty provider key found in the environment into the vault, all or nothing: every
// key is checked (valid UTF-8 without control bytes), then the vault is loaded, merged and saved
// once with all of them under the data folder's lock (SecureKeyStore::updateKeys), so that imports
// running at the same time keep each other's keys. A vault that cannot be read (damaged, another
// machine's, or a read failure other than "no such file"), a refused key, a folder another writer
// keeps busy or a failed save leaves the vault file exactly as it was and stores nothing; the
// report names the providers and the reason. A missing vault is created by the save; with no key in
// the environment nothing is touched.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
KeyImportReport loadVaultFromEnvironment(const core::SecureKeyStore& vault, const EnvironmentLookup& env);

// The process environment.
std::optional<std::string> processEnvironment(std::string_view name);

}  // namespace velmo::gateway
