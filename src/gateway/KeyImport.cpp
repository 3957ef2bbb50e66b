/*
 * Imports provider API keys into the vault, all or nothing. It walks the fixed table of
 * provider-to-variable pairs in order and reads each variable through the given lookup. It checks
 * every non-empty value and collects the accepted ids and keys. One refused key means nothing is
 * written; otherwise a single updateKeys call merges every accepted key. The report carries the
 * stored ids, which summaryLine formats, and one sentence per problem.
 */
#include "gateway/KeyImport.h"

#include <cstdlib>

namespace velmo::gateway {

using core::ProviderID;

namespace {

// Joins with ", ", so {"openai", "xai"} gives "openai, xai" and an empty list gives "".
std::string joined(const std::vector<std::string_view>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ", ";
        out += ids[i];
    }
    return out;
}

}  // namespace

const std::vector<std::pair<ProviderID, std::string_view>>& providerKeyEnvironmentNames() {
    // A function-local static, built once on first use. Its order is the order of the import loop
    // and therefore of the report's lists.
    static const std::vector<std::pair<ProviderID, std::string_view>> kNames{
        {ProviderID::openai, "OPENAI_API_KEY"},
        {ProviderID::anthropic, "ANTHROPIC_API_KEY"},
        {ProviderID::xai, "XAI_API_KEY"},
        {ProviderID::mistral, "MISTRAL_API_KEY"},
        {ProviderID::gemini, "GEMINI_API_KEY"},
        {ProviderID::qwen, "DASHSCOPE_API_KEY"},
        {ProviderID::deepseek, "DEEPSEEK_API_KEY"},
        {ProviderID::kimi, "KIMI_API_KEY"},
        {ProviderID::perplexity, "PERPLEXITY_API_KEY"},
        {ProviderID::together, "TOGETHER_API_KEY"},
        {ProviderID::deepinfra, "DEEPINFRA_API_KEY"},
        {ProviderID::cerebras, "CEREBRAS_API_KEY"},
    };
    return kNames;
}

std::optional<std::string> processEnvironment(std::string_view name) {
    // getenv needs a null-terminated name, hence the temporary string. The value is copied out at
    // once, so later environment calls cannot change the result.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string KeyImportReport::summaryLine() const {
    return "Vault updated (" + std::to_string(stored.size()) + " providers): " + joined(stored) + "\n";
}

KeyImportReport loadVaultFromEnvironment(const core::SecureKeyStore& vault, const EnvironmentLookup& env) {
    KeyImportReport report;
    std::vector<std::pair<std::string_view, std::string>> found;  // raw id, key
    std::vector<std::string_view> acceptable;
    for (const auto& [provider, name] : providerKeyEnvironmentNames()) {
        auto value = env(name);
        // An unset variable and one set to "" are both skipped, so neither counts as found.
        if (!value || value->empty()) continue;  // not trimmed: a blank is a key like any other
        const std::string_view id = core::rawValue(provider);
        // A refused key gets its own line and the loop goes on, so every key is checked and
        // reported, not only the first.
        if (auto problem = core::SecureKeyStore::checkProviderKey(*value)) {
            report.problems.push_back("Not saved: " + std::string(id) + " (" + std::string(name) + "). " +
                                      problem->description());
            continue;
        }
        acceptable.push_back(id);
        found.emplace_back(id, std::move(*value));
    }
    // No key was found: the report has no problems, so succeeded() is true, and the vault is
    // neither read nor written.
    if (found.empty()) return report;
    const std::string vaultPlace = " The key vault " + vault.vaultURL().string() + " was left unchanged.";
    // If OPENAI_API_KEY is valid but XAI_API_KEY is refused, the report holds two lines: one for
    // xai, then "Not saved: openai, because nothing is saved while a key is refused." followed by
    // the vault's place.
    if (!report.problems.empty()) {
        report.problems.push_back("Not saved: " + joined(acceptable) +
                                  ", because nothing is saved while a key is refused." + vaultPlace);
        return report;
    }

    // Read, merged and written under the data folder's lock: a concurrent import (or a save from
    // the desktop) either comes before or after this one, and its keys are kept.
    auto saved = vault.updateKeys([&found](core::SecureKeyStore::KeyMap& keys) {
        // Keys of other providers already in the vault are kept, and a found provider's entry is
        // overwritten.
        for (auto& [id, value] : found) keys[std::string(id)] = std::move(value);
    });
    // A failed read, lock or save names every accepted provider together with the store's own
    // description of the failure.
    if (!saved) {
        report.problems.push_back("Not saved: " + joined(acceptable) + ". " + saved.error().description() +
                                  vaultPlace);
        return report;
    }
    // stored is filled only after a successful save, so the summary counts 0 providers on any
    // failure.
    report.stored = std::move(acceptable);
    return report;
}

}  // namespace velmo::gateway
