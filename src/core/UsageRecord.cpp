/*
 * Converts a UsageRecord to and from a JSON object keyed by its field names. toJson writes every
 * field and leaves out the two optional ones when they hold nothing. usageRecordFromJson checks
 * the members one by one in field order and returns a DecodeError for the first one that is
 * missing or of the wrong type, so a partly read record is never returned. The date travels as ISO
 * 8601 text, the provider as its raw value and the token usage through TokenUsage's own
 * converters.
 */
#include "core/UsageRecord.h"

#include "core/json/Json.h"
#include "core/time/Iso8601.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace velmo::core {

namespace bj = boost::json;

bj::object toJson(const UsageRecord& r) {
    bj::object o;
    o["id"] = r.id;
    // The text written here must be one that parseISO8601 accepts, or a written record could not
    // be read back.
    o["date"] = formatISO8601(r.date);
    o["namespacedModelID"] = r.namespacedModelID;
    o["provider"] = rawValue(r.provider);
    if (r.localKeyName) o["localKeyName"] = *r.localKeyName;
    o["usage"] = toJson(r.usage);
    o["usageEstimated"] = r.usageEstimated;
    if (r.estimatedCost) o["estimatedCost"] = *r.estimatedCost;
    o["latency"] = r.latency;
    o["streamed"] = r.streamed;
    o["status"] = r.status;
    return o;
}

Result<UsageRecord, DecodeError> usageRecordFromJson(const bj::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError{"usage record is not an object"};
    UsageRecord r;
    auto id = json::stringMember(*o, "id");
    if (!id) return DecodeError{"missing or invalid \"id\""};
    r.id = std::string(*id);
    auto date = json::stringMember(*o, "date");
    auto parsedDate = date ? parseISO8601(*date) : std::nullopt;
    if (!parsedDate) return DecodeError{"missing or invalid \"date\""};
    r.date = *parsedDate;
    auto model = json::stringMember(*o, "namespacedModelID");
    if (!model) return DecodeError{"missing or invalid \"namespacedModelID\""};
    r.namespacedModelID = std::string(*model);
    auto provider = json::stringMember(*o, "provider");
    auto pid = provider ? providerFromRawValue(*provider) : std::nullopt;
    if (!pid) return DecodeError{"missing or invalid \"provider\""};
    r.provider = *pid;
    // An absent key and a JSON null both read as no key name; any other non-string value fails the
    // whole decode.
    if (const auto* k = o->if_contains("localKeyName"); k && !k->is_null()) {
        if (!k->is_string()) return DecodeError{"invalid \"localKeyName\""};
        r.localKeyName = std::string(k->get_string());
    }
    const auto* usage = o->if_contains("usage");
    if (!usage) return DecodeError{"missing \"usage\""};
    auto u = tokenUsageFromJson(*usage);
    // The usage decoder's own error is passed on unchanged, so its message names the bad key
    // inside "usage".
    if (!u) return u.error();
    r.usage = *u;
    auto estimated = json::boolMember(*o, "usageEstimated");
    if (!estimated) return DecodeError{"missing or invalid \"usageEstimated\""};
    r.usageEstimated = *estimated;
    // Read like localKeyName: absent or null means no cost, and an integer or a double JSON number
    // is accepted.
    if (const auto* c = o->if_contains("estimatedCost"); c && !c->is_null()) {
        auto cost = json::asNumber(*c);
        if (!cost) return DecodeError{"invalid \"estimatedCost\""};
        r.estimatedCost = *cost;
    }
    auto latency = json::numberMember(*o, "latency");
    if (!latency) return DecodeError{"missing or invalid \"latency\""};
    r.latency = *latency;
    auto streamed = json::boolMember(*o, "streamed");
    if (!streamed) return DecodeError{"missing or invalid \"streamed\""};
    r.streamed = *streamed;
    // intMember also accepts a whole-valued double such as 404.0; the range check comes before the
    // narrowing cast, so 4294967296 is rejected instead of wrapping into an int.
    auto status = json::intMember(*o, "status");
    if (!status || *status < INT32_MIN || *status > INT32_MAX)
        return DecodeError{"missing or invalid \"status\""};
    r.status = static_cast<int>(*status);
    return r;
}

}  // namespace velmo::core
