/*
 * Implements the gateway's route table. build loads the configuration from the data folder,
 * applies its rules to the built-in catalog, and wires the authentication, the CORS policy and a
 * chat route that looks up provider keys in the vault unless the caller passes another lookup.
 * handle first tries handleDirect, which answers OPTIONS and health without authentication, then
 * authorizes the request and answers the model routes or a 404. Chat completions alone fall
 * through to the awaited chat route. checkHead runs the same authorization from the head before
 * the body is read, and every answer passes through withCORS.
 */
#include "gateway/Routes.h"

#include "core/ModelCatalogData.h"
#include "core/PersistenceService.h"
#include "core/SecureKeyStore.h"
#include "core/VaultKeyCache.h"
#include "core/json/Json.h"
#include "core/text/UTF8.h"
#include "gateway/GatewayConfig.h"
#include "providers/openai/OpenAIError.h"
#include "providers/openai/OpenAIModelList.h"

#include <boost/json/object.hpp>

#include <cmath>
#include <map>

namespace velmo::gateway {

namespace bj = boost::json;
using providers::OpenAIError;
using providers::OpenAIModelEntry;
using providers::OpenAIModelList;
using providers::XVelmoModelInfo;

namespace {

// One header list, copied into every JSON answer.
const HeaderList kJSONHeaders{{"Content-Type", "application/json"}};

// Success bodies: compact, keys in declaration order, "/" not escaped.
RouteResult json(int status, const bj::object& body) {
    return RouteResult::complete(HTTPStatus::fromCode(status), kJSONHeaders,
                                 core::json::write(body, core::json::Style::compact));
}

// Accepts either case of hex digit and returns -1 for any other character, which percentDecoded
// treats as a failure.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Truncates toward zero: 12.9 seconds gives 12.
std::int64_t wholeSeconds(double s) {
    return static_cast<std::int64_t>(std::trunc(s));
}

// Pricing fields keep their defaults when the model has no pricing.
XVelmoModelInfo modelInfo(const core::AIModel& m) {
    XVelmoModelInfo info;
    info.displayName = m.displayName;
    info.contextWindow = m.contextWindow;
    info.maxOutputTokens = m.maxOutputTokens;
    info.vision = m.capabilities.vision;
    info.tools = m.capabilities.tools;
    info.reasoning = m.capabilities.reasoning;
    if (m.pricing) {
        info.inputPerMTok = m.pricing->inputPerMTok;
        info.outputPerMTok = m.pricing->outputPerMTok;
    }
    return info;
}

// The health check answers without credentials; HEAD asks for the same answer without its body
// (the HTTP server leaves the body out).
bool isHealthCheck(const RouteRequest& request) {
    using K = HTTPMethod::Kind;
    return (request.method == K::GET || request.method == K::HEAD) && request.path() == "/health";
}

}  // namespace

// "gpt%2D4" gives "gpt-4", while "%2" and "%zz" give nothing. Decoded bytes are not checked here,
// so "%FF" yields the byte 0xFF and the caller tests for UTF-8. "+" stays "+".
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two characters must follow the "%", which means index i + 2 must exist.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips both digits, so a decoded "%" is not read again: "%2541" gives "%41", not "A".
        i += 2;
    }
    return out;
}

Routes::Routes(RequestRouter router, AuthMiddleware auth, CORS cors, std::string version,
               core::SystemTime startedAt, ChatCompletionsRoute chat)
    : m_router(std::move(router)),
      m_auth(std::move(auth)),
      m_cors(std::move(cors)),
      m_version(std::move(version)),
      m_startedAt(startedAt),
      m_chat(std::move(chat)) {}

Result<Routes, GatewayConfig::LoadError> Routes::build(const std::filesystem::path& dataFolder,
                                                       bool loopbackOnly,
                                                       std::shared_ptr<core::UsageMeter> usageMeter,
                                                       std::shared_ptr<core::RequestLogStore> requestLog,
                                                       ChatContext::ProviderKeyLookup providerKey) {
    // A configuration that cannot be loaded, such as an unusable local-keys file, is returned as
    // the error, and no table is built.
    auto config = GatewayConfig::load(dataFolder);
    if (!config) return config.error();
    return build(std::move(config.value()), dataFolder, loopbackOnly, std::move(usageMeter),
                 std::move(requestLog), std::move(providerKey));
}

Routes Routes::build(GatewayConfig config, const std::filesystem::path& dataFolder, bool loopbackOnly,
                     std::shared_ptr<core::UsageMeter> usageMeter,
                     std::shared_ptr<core::RequestLogStore> requestLog,
                     ChatContext::ProviderKeyLookup providerKey) {
    // One router value goes to both the chat context and the table. Its copies share the same
    // tables.
    RequestRouter router = config.router(core::ModelCatalogData::all());
    ChatCompletionsRoute chat(ChatContext{
        router, providerKey ? std::move(providerKey) : vaultKeyLookup(dataFolder),
        RequestAccounting(std::move(usageMeter), std::move(requestLog)), RetryPolicy{3, 0.5, 8.0}});
    AuthMiddleware auth(std::move(config.localKeys), loopbackOnly, std::move(config.applicationTokenHash));
    // startedAt is taken once here, and both the health uptime and every model's "created" value
    // derive from it.
    return Routes(std::move(router), std::move(auth), CORS{"*"}, std::string(kVersion),
                  core::Clock::current().now(), std::move(chat));
}

ChatContext::ProviderKeyLookup Routes::vaultKeyLookup(const std::filesystem::path& dataFolder) {
    // No data folder, no vault: never "vault.vl" in the working directory.
    if (dataFolder.empty())
        return
            [](core::ProviderID) -> ChatContext::ProviderKeyAnswer { return std::optional<std::string>(); };
    // Every attempt asks the vault for its key; the cache answers from the last read for one stat
    // of the file while the file is the one read, so a key saved meanwhile is used from the next
    // attempt on.
    auto vault = std::make_shared<const core::VaultKeyCache>(
        core::SecureKeyStore(dataFolder / core::PersistenceService::kVaultFile));
    // Every copy of the lambda shares one cache. A read error is passed on as the answer, and a
    // vault without the provider's raw id gives no key.
    return [vault = std::move(vault)](core::ProviderID p) -> ChatContext::ProviderKeyAnswer {
        auto keys = vault->loadKeys();
        if (!keys) return keys.error();
        auto it = keys.value()->find(std::string(core::rawValue(p)));
        if (it == keys.value()->end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    };
}

// The CORS fields go after the answer's own header fields.
RouteResult Routes::withCORS(RouteResult result) const {
    for (auto& h : m_cors.headers()) result.headers.push_back(std::move(h));
    return result;
}

RouteResult Routes::health() const {
    const double uptime = std::chrono::duration<double>(core::Clock::current().now() - m_startedAt).count();
    std::int64_t models = 0;
    // Counts enabled rows only: 10 catalog rows with 2 disabled give "models": 8.
    for (const auto& e : m_router.exposedModels()) models += e.disabled ? 0 : 1;
    bj::object body;
    body["status"] = "ok";
    body["version"] = m_version;
    body["uptime"] = wholeSeconds(uptime);
    body["models"] = models;
    return json(200, body);
}

RouteResult Routes::modelList() const {
    const std::int64_t created = wholeSeconds(core::toUnixSeconds(m_startedAt));
    std::map<std::string_view, std::string_view> aliasOf;  // target text -> alias
    // The map is ordered by alias, so when two aliases name the same target the later one wins.
    // Only an alias whose target text is exactly a namespaced id is shown; an alias naming a plain
    // id never matches below.
    for (const auto& [alias, target] : m_router.aliases()) aliasOf[target] = alias;
    OpenAIModelList list;
    list.object = "list";
    for (const auto& e : m_router.exposedModels()) {
        // Disabled models are left out of the list, although health and model() still see them.
        if (e.disabled) continue;
        OpenAIModelEntry entry{e.namespacedID, "model", created,
                               std::string(core::rawValue(e.model.provider)), modelInfo(e.model)};
        if (auto it = aliasOf.find(e.namespacedID); it != aliasOf.end())
            entry.xVelmo->alias = std::string(it->second);
        list.data.push_back(std::move(entry));
    }
    return json(200, list.toJson());
}

RouteResult Routes::model(std::string_view id) const {
    // Resolves as a chat request would, so aliases and plain ids work, and the answer's id is the
    // namespaced id rather than the text sent.
    auto resolved = m_router.resolve(id);
    if (!resolved) return routingErrorResponse(resolved.error());
    const auto& r = resolved.value();
    OpenAIModelEntry entry{r.namespacedID, "model", wholeSeconds(core::toUnixSeconds(m_startedAt)),
                           std::string(core::rawValue(r.model.provider)), modelInfo(r.model)};
    return json(200, entry.toJson());
}

std::optional<RouteResult> Routes::handleDirect(const RouteRequest& request,
                                                std::optional<core::APIKeyRecord>& localKey) const {
    using K = HTTPMethod::Kind;
    const std::string_view path = request.path();
    // OPTIONS on any path gets 204 with only the CORS fields, before any authentication.
    if (request.method == K::OPTIONS)
        return withCORS(RouteResult::complete(HTTPStatus::fromCode(204), {}, {}));
    if (isHealthCheck(request)) return withCORS(health());

    auto decision = m_auth.authorize(request);
    if (!decision.isAllowed()) return withCORS(decision.response());
    // The authorized key, if any, is kept for the chat route, which receives it when this returns
    // nothing.
    localKey = std::move(decision.key);

    constexpr std::string_view kModelPrefix = "/v1/models/";
    if (request.method == K::GET && path == "/v1/models") return withCORS(modelList());
    // "/v1/models/openai%2Fgpt-x" decodes to "openai/gpt-x". An empty rest is looked up as "" and
    // fails as an unknown model.
    if (request.method == K::GET && path.starts_with(kModelPrefix)) {
        const std::string_view rest = path.substr(kModelPrefix.size());
        // An id that is not valid percent-encoding, or does not decode to UTF-8 text, is looked
        // up (and named in the answer) exactly as written.
        auto decoded = percentDecoded(rest);
        if (!decoded || !core::text::isValidUTF8(*decoded)) return withCORS(model(rest));
        return withCORS(model(*decoded));
    }
    // Returning nothing hands the request to the chat route, after authorization has already
    // passed.
    if (request.method == K::POST && path == "/v1/chat/completions") return std::nullopt;
    // Any other method or path, POST /v1/models included, gets a 404 naming the method and path.
    return withCORS(
        OpenAIError::response(HTTPStatus::fromCode(404),
                              "Unknown request URL: " + request.method.text + " " + std::string(path) +
                                  ". The router serves /v1/chat/completions, /v1/models, and /health.",
                              "invalid_request_error"));
}

std::optional<RouteResult> Routes::checkHead(const RouteRequest& head) const {
    using K = HTTPMethod::Kind;
    // With no local key nothing is refused here, and the full check is left to handle().
    if (m_auth.keys().empty()) return std::nullopt;
    if (head.method == K::OPTIONS || isHealthCheck(head)) return std::nullopt;
    auto decision = m_auth.authorize(head);
    if (decision.isAllowed()) return std::nullopt;
    return withCORS(decision.response());
}

boost::asio::awaitable<RouteResult> Routes::handle(RouteRequest request) const {
    std::optional<core::APIKeyRecord> localKey;
    // Direct answers already carry the CORS fields, so they are returned as they are and not
    // wrapped a second time.
    if (auto direct = handleDirect(request, localKey)) co_return std::move(*direct);
    // Named first: the g++ 12 co_await rule (providers/transport/EventLoop.h).
    auto answer = m_chat.handle(std::move(request), std::move(localKey));
    // The chat answer gets its CORS fields only after the await completes.
    co_return withCORS(co_await std::move(answer));
}

}  // namespace velmo::gateway
