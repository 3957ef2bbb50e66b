/*
 * Edits, encodes and decodes the user's routing configuration. toJson and routerConfigFromJson are
 * the two directions of one JSON shape; export and import wrap them with PersistenceService
 * encoding, and loadRouterConfig reads the file from disk. Decoding stops at the first problem and
 * names the key at fault. Import replaces that message with one fixed message, while file loading
 * keeps it.
 */
#include "core/RouterConfig.h"

#include "core/json/Json.h"
#include "core/text/UTF8.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace velmo::core {

namespace bj = boost::json;

namespace {

// Reads a required array of strings into a set, so repeated ids collapse and order is lost. The
// quoted key is built once for the error messages.
Result<std::set<std::string>, DecodeError> stringSet(const bj::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    std::string quoted = "\"";
    quoted.append(key);
    quoted.push_back('"');
    if (!v) return DecodeError{"missing " + quoted};
    const auto* a = v->if_array();
    if (!a) return DecodeError{quoted + " is not an array"};
    std::set<std::string> out;
    for (const auto& e : *a) {
        const auto* s = e.if_string();
        if (!s) return DecodeError{quoted + " holds a value that is not a string"};
        out.emplace(s->data(), s->size());
    }
    return out;
}

bj::array toArray(const std::set<std::string>& s) {
    bj::array a;
    for (const auto& e : s) a.emplace_back(e);
    return a;
}

}  // namespace

void RouterConfig::setDisabled(bool disabled, const std::string& namespacedID) {
    if (disabled)
        disabledIDs.insert(namespacedID);
    else
        disabledIDs.erase(namespacedID);
}

void RouterConfig::toggleFavorite(const std::string& namespacedID) {
    // erase returns how many it removed, so an absent id is inserted and a present one removed.
    if (!favoriteIDs.erase(namespacedID)) favoriteIDs.insert(namespacedID);
}

bool RouterConfig::setAlias(std::string_view alias, std::string target) {
    const std::string_view trimmed = text::trimHorizontalSpace(alias);
    if (trimmed.empty()) return false;
    // An existing alias with the same trimmed name is overwritten.
    aliases[std::string(trimmed)] = std::move(target);
    return true;
}

void RouterConfig::removeAlias(const std::string& alias) {
    aliases.erase(alias);
}

void RouterConfig::setChain(const std::string& namespacedID, std::vector<std::string> chain) {
    if (chain.empty())
        fallbackChains.erase(namespacedID);
    else
        fallbackChains[namespacedID] = std::move(chain);
}

bj::object toJson(const RouterConfig& c) {
    bj::object aliases;
    for (const auto& [k, v] : c.aliases) aliases[k] = v;
    bj::object chains;
    for (const auto& [k, chain] : c.fallbackChains) {
        bj::array a;
        // Chains keep their order and duplicates, unlike the two id sets.
        for (const auto& id : chain) a.emplace_back(id);
        chains[k] = std::move(a);
    }
    bj::object o;
    o["aliases"] = std::move(aliases);
    o["disabledIDs"] = toArray(c.disabledIDs);
    o["fallbackChains"] = std::move(chains);
    o["favoriteIDs"] = toArray(c.favoriteIDs);
    return o;
}

Result<RouterConfig, DecodeError> routerConfigFromJson(const bj::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError{"the routing configuration is not an object"};
    RouterConfig c;

    // Keys are checked in the order aliases, fallbackChains, disabledIDs, favoriteIDs, so with
    // several faults the message names the first of them in that order.
    const auto* aliases = o->if_contains("aliases");
    if (!aliases) return DecodeError{"missing \"aliases\""};
    if (!aliases->is_object()) return DecodeError{"\"aliases\" is not an object"};
    for (const auto& kv : aliases->get_object()) {
        const auto* s = kv.value().if_string();
        if (!s)
            return DecodeError{"alias \"" + std::string(kv.key()) + "\" has a target that is not a string"};
        c.aliases[std::string(kv.key())] = std::string(s->data(), s->size());
    }

    const auto* chains = o->if_contains("fallbackChains");
    if (!chains) return DecodeError{"missing \"fallbackChains\""};
    if (!chains->is_object()) return DecodeError{"\"fallbackChains\" is not an object"};
    for (const auto& kv : chains->get_object()) {
        const auto* a = kv.value().if_array();
        if (!a) return DecodeError{"the chain of \"" + std::string(kv.key()) + "\" is not an array"};
        std::vector<std::string> chain;
        chain.reserve(a->size());
        for (const auto& e : *a) {
            const auto* s = e.if_string();
            if (!s) return DecodeError{"the chain of \"" + std::string(kv.key()) + "\" holds a non-string"};
            chain.emplace_back(s->data(), s->size());
        }
        // An empty array is stored as an empty chain here; only setChain removes empty ones.
        c.fallbackChains[std::string(kv.key())] = std::move(chain);
    }

    auto disabled = stringSet(*o, "disabledIDs");
    // Result converts from DecodeError, so the inner error is passed on unchanged.
    if (!disabled) return disabled.error();
    c.disabledIDs = std::move(*disabled);
    auto favorites = stringSet(*o, "favoriteIDs");
    if (!favorites) return favorites.error();
    c.favoriteIDs = std::move(*favorites);
    return c;
}

std::string exportRouterConfig(const RouterConfig& c) {
    return PersistenceService::encode(toJson(c));
}

Result<RouterConfig, DecodeError> importRouterConfig(std::string_view bytes) {
    auto v = PersistenceService::decode(bytes);
    // Both the parse error and the decode error are discarded in favour of the single message
    // shown to the user.
    if (!v) return DecodeError{std::string(kInvalidRouterConfigFileMessage)};
    auto c = routerConfigFromJson(*v);
    if (!c) return DecodeError{std::string(kInvalidRouterConfigFileMessage)};
    return std::move(*c);
}

Result<RouterConfig, FileLoadError> loadRouterConfig(const std::filesystem::path& file) {
    auto v = PersistenceService::readJSON(file);
    // File errors from readJSON, such as a missing file, pass through with their own kind.
    if (!v) return v.error();
    auto c = routerConfigFromJson(*v);
    // A file that parses but has the wrong shape is reported as undecodable, keeping the detailed
    // message.
    if (!c) return FileLoadError{FileLoadError::Kind::undecodable, c.error().message};
    return std::move(*c);
}

}  // namespace velmo::core
