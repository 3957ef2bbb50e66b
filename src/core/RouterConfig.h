#pragma once

#include "core/PersistenceService.h"
#include "core/Result.h"
#include "core/TokenUsage.h"

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::core {

// The user's routing choices, as stored in "router-config.json" and in the export file.
// Model ids are namespaced ("<provider raw id>/<model id>"), except alias names and possibly alias
// targets, which are kept exactly as entered.
struct RouterConfig {
    std::map<std::string, std::string> aliases;                      // alias -> target model id
    std::map<std::string, std::vector<std::string>> fallbackChains;  // model id -> ids to try after it
    std::set<std::string> disabledIDs;
    std::set<std::string> favoriteIDs;

    bool operator==(const RouterConfig&) const = default;

    // The edits behind the Models screen. Each changes one field.
    void setDisabled(bool disabled, const std::string& namespacedID);
    void toggleFavorite(const std::string& namespacedID);
    // Trims spaces, tabs and the other Unicode space separators (not line breaks) at both ends of
    // the alias; returns false, changing nothing, when nothing is left. The target is kept as given.
    bool setAlias(std::string_view alias, std::string target);
    // Removes exactly this key (no trimming).
    void removeAlias(const std::string& alias);
    // A non-empty chain replaces the model's chain (order and duplicates kept); an empty one
    // removes it, so no chain is ever stored empty.
    void setChain(const std::string& namespacedID, std::vector<std::string> chain);
};

// A chat request tries at most this many models of its model's fallback chain: the first entries
// that resolve to a model not tried yet. An entry that resolves to nothing (unknown, ambiguous or
// disabled, or the requested model or an earlier entry named again) is skipped without taking a
// place. Entries past them are kept and shown, but never tried.
inline constexpr std::size_t kMaxTriedFallbacks = 16;
// And it reads at most this many entries of the chain, the first ones, however many of them resolve
// to nothing: whatever a chain holds, one request resolves a bounded number of ids. More than the
// catalog holds, so a chain of distinct catalog models is always read whole.
inline constexpr std::size_t kMaxReadFallbackEntries = 256;

// The message shown when an import file is not a routing configuration.
inline constexpr std::string_view kInvalidRouterConfigFileMessage = "Not a valid Velmo Router config file.";

// {"aliases":{..},"disabledIDs":[..],"fallbackChains":{..},"favoriteIDs":[..]}: always all four.
boost::json::object toJson(const RouterConfig& c);
// Strict: all four keys are required, each of the right type (null is refused); other keys are
// ignored; duplicate ids in the two arrays collapse.
Result<RouterConfig, DecodeError> routerConfigFromJson(const boost::json::value& v);

// The export document: the file's form (pretty-printed, sorted keys).
std::string exportRouterConfig(const RouterConfig& c);
// Reads an export (or the file itself). Any failure gives kInvalidRouterConfigFileMessage.
Result<RouterConfig, DecodeError> importRouterConfig(std::string_view bytes);

// Loads "router-config.json" from `file`, telling a missing file apart from a bad one.
Result<RouterConfig, FileLoadError> loadRouterConfig(const std::filesystem::path& file);

}  // namespace velmo::core
