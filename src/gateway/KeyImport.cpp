#include "gateway/KeyImport.h"

#include <cstdlib>

namespace velmo::gateway {

using core::ProviderID;

const std::vector<std::pair<ProviderID, std::string_view>>& providerKeyEnvironmentNames() {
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
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string loadVaultFromEnvironment(const core::SecureKeyStore& vault, const EnvironmentLookup& env) {
    std::vector<std::string_view> stored;
    for (const auto& [provider, name] : providerKeyEnvironmentNames()) {
        auto value = env(name);
        if (!value || value->empty()) continue;
        auto keys = vault.loadKeys();
        if (!keys) continue;  // damaged vault: store nothing, leave the file as it is
        keys.value()[std::string(core::rawValue(provider))] = *value;
        if (!vault.saveKeys(keys.value())) continue;
        stored.push_back(core::rawValue(provider));
    }
    std::string line = "Vault updated (" + std::to_string(stored.size()) + " providers): ";
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (i) line += ", ";
        line += stored[i];
    }
    line += "\n";
    return line;
}

}  // namespace velmo::gateway
