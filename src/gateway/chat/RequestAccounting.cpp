#include "gateway/chat/RequestAccounting.h"

#include "core/RequestLogEntry.h"
#include "core/RequestLogStore.h"
#include "core/UsageMeter.h"
#include "core/UsageRecord.h"
#include "core/crypto/Random.h"
#include "core/json/Json.h"
#include "core/time/Clock.h"
#include "providers/ProviderError.h"
#include "providers/openai/ChatCompletionRequest.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <utility>

namespace velmo::gateway {

namespace json = core::json;

namespace {

struct Decoded {
    std::uint32_t cp = 0;
    std::size_t length = 1;
    bool valid = false;
};

// One well-formed UTF-8 character at the start of `s` (no overlong forms, surrogates or values
// above U+10FFFF); an invalid or cut-off sequence gives valid == false and length 1.
Decoded decodeAt(std::string_view s) {
    const auto c0 = static_cast<unsigned char>(s[0]);
    if (c0 < 0x80) return {c0, 1, true};
    std::size_t n;
    std::uint32_t cp;
    std::uint32_t min;
    if ((c0 & 0xE0) == 0xC0) {
        n = 2, cp = c0 & 0x1F, min = 0x80;
    } else if ((c0 & 0xF0) == 0xE0) {
        n = 3, cp = c0 & 0x0F, min = 0x800;
    } else if ((c0 & 0xF8) == 0xF0) {
        n = 4, cp = c0 & 0x07, min = 0x10000;
    } else {
        return {};
    }
    if (s.size() < n) return {0, 1, false};
    for (std::size_t i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, n, true};
}

bool inRanges(std::uint32_t cp, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> ranges) {
    for (const auto& [lo, hi] : ranges)
        if (cp >= lo && cp <= hi) return true;
    return false;
}

// Characters that extend the one before them: combining and spacing marks of the common scripts,
// Hangul vowel and final jamo, joiners, variation selectors, emoji modifiers and tags.
bool isExtending(std::uint32_t cp) {
    if (cp < 0x0300) return false;
    return inRanges(
        cp, {{0x0300, 0x036F},  {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF},   {0x05C1, 0x05C2},
             {0x05C4, 0x05C5},  {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F},   {0x0670, 0x0670},
             {0x06D6, 0x06DC},  {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED},   {0x0711, 0x0711},
             {0x0730, 0x074A},  {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x0900, 0x0903},   {0x093A, 0x093C},
             {0x093E, 0x094F},  {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0981, 0x0983},   {0x09BC, 0x09BC},
             {0x09BE, 0x09CD},  {0x09D7, 0x09D7}, {0x09E2, 0x09E3}, {0x0A01, 0x0A03},   {0x0A3C, 0x0A51},
             {0x0A70, 0x0A71},  {0x0A75, 0x0A75}, {0x0A81, 0x0A83}, {0x0ABC, 0x0ABC},   {0x0ABE, 0x0ACD},
             {0x0AE2, 0x0AE3},  {0x0B01, 0x0B03}, {0x0B3C, 0x0B3C}, {0x0B3E, 0x0B57},   {0x0B62, 0x0B63},
             {0x0B82, 0x0B82},  {0x0BBE, 0x0BCD}, {0x0BD7, 0x0BD7}, {0x0C00, 0x0C04},   {0x0C3E, 0x0C56},
             {0x0C62, 0x0C63},  {0x0C81, 0x0C83}, {0x0CBC, 0x0CBC}, {0x0CBE, 0x0CD6},   {0x0CE2, 0x0CE3},
             {0x0D00, 0x0D03},  {0x0D3B, 0x0D3C}, {0x0D3E, 0x0D4D}, {0x0D57, 0x0D57},   {0x0D62, 0x0D63},
             {0x0D81, 0x0D83},  {0x0DCA, 0x0DDF}, {0x0DF2, 0x0DF3}, {0x0E31, 0x0E31},   {0x0E33, 0x0E3A},
             {0x0E47, 0x0E4E},  {0x0EB1, 0x0EB1}, {0x0EB3, 0x0EBC}, {0x0EC8, 0x0ECD},   {0x0F18, 0x0F19},
             {0x0F35, 0x0F35},  {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F3E, 0x0F3F},   {0x0F71, 0x0F84},
             {0x0F86, 0x0F87},  {0x0F8D, 0x0FBC}, {0x0FC6, 0x0FC6}, {0x102B, 0x103E},   {0x1056, 0x1059},
             {0x105E, 0x1060},  {0x1062, 0x1064}, {0x1067, 0x106D}, {0x1071, 0x1074},   {0x1082, 0x108D},
             {0x108F, 0x108F},  {0x109A, 0x109D}, {0x1160, 0x11FF}, {0x135D, 0x135F},   {0x1712, 0x1715},
             {0x17B4, 0x17D3},  {0x17DD, 0x17DD}, {0x180B, 0x180D}, {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
             {0x200C, 0x200D},  {0x20D0, 0x20FF}, {0x302A, 0x302F}, {0x3099, 0x309A},   {0xA66F, 0xA672},
             {0xA674, 0xA67D},  {0xA69E, 0xA69F}, {0xA6F0, 0xA6F1}, {0xD7B0, 0xD7FF},   {0xFB1E, 0xFB1E},
             {0xFE00, 0xFE0F},  {0xFE20, 0xFE2F}, {0xFF9E, 0xFF9F}, {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F},
             {0xE0100, 0xE01EF}});
}

// Pictographs that a zero-width joiner glues to the emoji before them.
bool isPictographic(std::uint32_t cp) {
    return inRanges(cp, {{0x00A9, 0x00A9},
                         {0x00AE, 0x00AE},
                         {0x203C, 0x203C},
                         {0x2049, 0x2049},
                         {0x2122, 0x2122},
                         {0x2139, 0x2139},
                         {0x2194, 0x21AA},
                         {0x231A, 0x23FF},
                         {0x24C2, 0x24C2},
                         {0x25AA, 0x27BF},
                         {0x2934, 0x2935},
                         {0x2B05, 0x2B55},
                         {0x3030, 0x3030},
                         {0x303D, 0x303D},
                         {0x3297, 0x3299},
                         {0x1F000, 0x1FAFF}});
}

bool isRegionalIndicator(std::uint32_t cp) {
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

std::int64_t quarterAtLeastOne(std::size_t characters) {
    return characters > 3 ? static_cast<std::int64_t>(characters / 4) : 1;
}

// A whole, non-negative count; anything else reads as absent.
std::optional<std::int64_t> countMember(const boost::json::object& o, std::string_view key) {
    const auto n = json::intMember(o, key);
    if (n && *n >= 0) return n;
    return std::nullopt;
}

double secondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(core::Clock::current().monotonicNow() - started).count();
}

}  // namespace

RequestAccounting::UsageReading RequestAccounting::UsageReading::from(const boost::json::value* usage) {
    UsageReading r;
    const auto* u = usage ? usage->if_object() : nullptr;
    if (!u) return r;
    r.usage.inputTokens = countMember(*u, "prompt_tokens").value_or(0);
    r.usage.outputTokens = countMember(*u, "completion_tokens").value_or(0);
    if (const auto* details = json::objectMember(*u, "completion_tokens_details"))
        r.usage.reasoningTokens = countMember(*details, "reasoning_tokens");
    if (const auto* ext = json::objectMember(*u, "x_velmo"))
        r.estimated = json::boolMember(*ext, "usage_estimated").value_or(false);
    return r;
}

RequestAccounting::RequestAccounting(std::shared_ptr<core::UsageMeter> usageMeter,
                                     std::shared_ptr<core::RequestLogStore> requestLog)
    : m_usageMeter(std::move(usageMeter)), m_requestLog(std::move(requestLog)) {}

namespace {

struct Outcome {
    int status = 200;
    core::TokenUsage usage;
    bool estimated = false;
    std::optional<double> cost;
    std::optional<double> ttfb;
    std::optional<std::string> errorMessage;
    std::string responseBody;
};

void write(core::UsageMeter* meter, core::RequestLogStore* log, const RequestAccounting::Attempt& a,
           Outcome o) {
    const double latency = secondsSince(a.started);
    const core::AIModel& model = a.resolution.model;
    std::optional<std::string> keyName;
    if (a.localKey) keyName = a.localKey->name;

    core::UsageRecord record;
    record.id = core::makeUUID();
    record.date = core::Clock::current().now();
    record.namespacedModelID = a.resolution.namespacedID;
    record.provider = model.provider;
    record.localKeyName = keyName;
    record.usage = o.usage;
    record.usageEstimated = o.estimated;
    record.estimatedCost = o.cost;
    record.latency = latency;
    record.streamed = a.streamed;
    record.status = o.status;
    if (meter) meter->record(std::move(record));

    core::RequestLogEntry entry;
    entry.id = core::makeUUID();
    entry.date = core::Clock::current().now();
    entry.method = "POST";
    entry.path = "/v1/chat/completions";
    entry.namespacedModelID = a.resolution.namespacedID;
    entry.provider = model.provider;
    entry.status = o.status;
    entry.streamed = a.streamed;
    entry.latency = latency;
    entry.upstreamTTFB = o.ttfb;
    entry.usage = o.usage;
    entry.usageEstimated = o.estimated;
    entry.estimatedCost = o.cost;
    entry.localKeyName = std::move(keyName);
    entry.errorMessage = std::move(o.errorMessage);
    entry.requestBody = std::string(a.requestPreview);
    entry.responseBody = std::move(o.responseBody);
    if (log) log->append(std::move(entry));
}

}  // namespace

void RequestAccounting::recordSuccess(const Attempt& attempt, const boost::json::value* usage,
                                      std::string responseBody, std::optional<double> upstreamTTFB) const {
    const UsageReading reading = UsageReading::from(usage);
    Outcome o;
    o.status = 200;
    o.usage = reading.usage;
    o.estimated = reading.estimated;
    o.cost = attempt.resolution.model.estimatedCost(reading.usage);
    o.ttfb = upstreamTTFB;
    o.responseBody = std::move(responseBody);
    write(m_usageMeter.get(), m_requestLog.get(), attempt, std::move(o));
}

void RequestAccounting::recordFailure(const Attempt& attempt, const providers::ProviderError& error) const {
    auto wire = error.openAIWire();
    Outcome o;
    o.status = wire.status;
    o.errorMessage = std::move(wire.message);
    write(m_usageMeter.get(), m_requestLog.get(), attempt, std::move(o));
}

std::string RequestAccounting::prettyJSON(std::string_view body) {
    return core::RequestLogEntry::bodyText(body);
}

boost::json::object RequestAccounting::estimatedUsage(const providers::ChatCompletionRequest& chat,
                                                      std::string_view outputText) {
    std::string prompt;
    for (std::size_t i = 0; i < chat.messages.size(); ++i) {
        if (i > 0) prompt.push_back('\n');
        prompt += chat.messages[i].flattenedText();
    }
    const std::int64_t promptTokens = quarterAtLeastOne(characterCount(prompt));
    const std::int64_t completionTokens = quarterAtLeastOne(characterCount(outputText));
    boost::json::object usage;
    usage["prompt_tokens"] = promptTokens;
    usage["completion_tokens"] = completionTokens;
    usage["total_tokens"] = promptTokens + completionTokens;
    usage["x_velmo"] = boost::json::object{{"usage_estimated", true}};
    return usage;
}

std::string RequestAccounting::responseText(const boost::json::object& completion) {
    const auto* choices = json::arrayMember(completion, "choices");
    if (!choices || choices->empty()) return {};
    const auto* first = choices->front().if_object();
    if (!first) return {};
    const auto* message = json::objectMember(*first, "message");
    if (!message) return {};
    return std::string(json::stringMember(*message, "content").value_or(""));
}

std::size_t RequestAccounting::characterCount(std::string_view text) {
    std::size_t count = 0;
    std::uint32_t previous = 0;
    bool havePrevious = false;
    bool pendingRegionalPair = false;  // the last character opened a regional-indicator pair
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decodeAt(text.substr(i));
        i += d.length;
        const std::uint32_t cp = d.valid ? d.cp : 0xFFFD;

        bool joins = false;
        if (isRegionalIndicator(cp)) {
            // Flags are pairs of regional indicators: the second of a pair joins the first.
            joins = pendingRegionalPair;
            pendingRegionalPair = !pendingRegionalPair;
        } else {
            pendingRegionalPair = false;
            if (havePrevious)
                joins = (previous == '\r' && cp == '\n') || isExtending(cp) ||
                        (previous == 0x200D && isPictographic(cp));
        }
        if (!joins) ++count;
        previous = cp;
        havePrevious = true;
    }
    return count;
}

}  // namespace velmo::gateway
