/*
 * Converts the model list answer, its entries and their x_velmo details between structs and JSON.
 * Each fromJson reads members in a fixed order with requiredMember or optionalMember and returns
 * at the first failure, so the error names the first bad key. A list decodes its entries one by
 * one and fails as a whole on the first bad entry. Encoding writes compact JSON and gives "{}" if
 * the writer fails.
 */
#include "providers/openai/OpenAIModelList.h"

#include "core/json/Json.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace velmo::providers {

namespace bj = boost::json;
namespace json = core::json;

namespace {

// Readers for one member: a required member must be present and of its kind; an optional member
// may be absent or null, but when present must be of its kind.
template <typename T, typename Read>
Result<T, DecodeError> requiredMember(const bj::object& o, std::string_view key, Read read) {
    // A present value that the reader rejects, null included, is a wrong type: "vision":null gives
    // wrongType("vision"), while a missing "vision" gives missingKey.
    const auto* v = o.if_contains(key);
    if (!v) return DecodeError::missingKey(key);
    auto r = read(*v);
    if (!r) return DecodeError::wrongType(key);
    return T(std::move(*r));
}

template <typename T, typename Read>
Result<std::optional<T>, DecodeError> optionalMember(const bj::object& o, std::string_view key, Read read) {
    const auto* v = o.if_contains(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = read(*v);
    if (!r) return DecodeError::wrongType(key);
    return std::optional<T>(std::move(*r));
}

std::optional<std::string> readString(const bj::value& v) {
    if (!v.is_string()) return std::nullopt;
    return std::string(v.get_string());
}

std::optional<bool> readBool(const bj::value& v) {
    return v.is_bool() ? std::optional<bool>(v.get_bool()) : std::nullopt;
}

std::optional<std::int64_t> readInt(const bj::value& v) {
    return json::asInt(v);
}

std::optional<double> readDouble(const bj::value& v) {
    return json::asNumber(v);
}

// Unlike the chunk and error encoders, this uses the writer's plain compact style, with neither
// escaped slashes nor sorted keys.
std::string encodeCompact(const bj::object& o) {
    return json::writeOr(o, json::Style::compact, "{}");
}

}  // namespace

// Declares `var` from `expr` and, when it failed, returns its error from the enclosing function;
// the macro is undefined at the end of the file.
#define VELMO_TRY_READ(var, expr) \
    auto var = (expr);            \
    if (!var) return var.error();

bj::object XVelmoModelInfo::toJson() const {
    bj::object o;
    o["display_name"] = displayName;
    o["context_window"] = contextWindow;
    // Required fields are always written; max_output_tokens, the two prices and alias appear only
    // when set.
    if (maxOutputTokens) o["max_output_tokens"] = *maxOutputTokens;
    o["vision"] = vision;
    o["tools"] = tools;
    o["reasoning"] = reasoning;
    if (inputPerMTok) o["input_per_mtok"] = *inputPerMTok;
    if (outputPerMTok) o["output_per_mtok"] = *outputPerMTok;
    if (alias) o["alias"] = *alias;
    return o;
}

Result<XVelmoModelInfo, DecodeError> XVelmoModelInfo::fromJson(const bj::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError::notAnObject("x_velmo");
    // Reads follow the member order of toJson; a failed read of one member stops before any later
    // member is looked at.
    VELMO_TRY_READ(displayName, requiredMember<std::string>(*o, "display_name", readString));
    VELMO_TRY_READ(contextWindow, requiredMember<std::int64_t>(*o, "context_window", readInt));
    VELMO_TRY_READ(maxOutput, optionalMember<std::int64_t>(*o, "max_output_tokens", readInt));
    VELMO_TRY_READ(vision, requiredMember<bool>(*o, "vision", readBool));
    VELMO_TRY_READ(tools, requiredMember<bool>(*o, "tools", readBool));
    VELMO_TRY_READ(reasoning, requiredMember<bool>(*o, "reasoning", readBool));
    VELMO_TRY_READ(input, optionalMember<double>(*o, "input_per_mtok", readDouble));
    VELMO_TRY_READ(output, optionalMember<double>(*o, "output_per_mtok", readDouble));
    VELMO_TRY_READ(alias, optionalMember<std::string>(*o, "alias", readString));
    // Optional members that were absent or null come back as empty optionals.
    return XVelmoModelInfo{
        std::move(*displayName), *contextWindow, *maxOutput, *vision, *tools, *reasoning, *input, *output,
        std::move(*alias)};
}

bj::object OpenAIModelEntry::toJson() const {
    bj::object o;
    o["id"] = id;
    o["object"] = object;
    o["created"] = created;
    o["owned_by"] = ownedBy;
    if (xVelmo) o["x_velmo"] = xVelmo->toJson();
    return o;
}

Result<OpenAIModelEntry, DecodeError> OpenAIModelEntry::fromJson(const bj::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError::notAnObject("model entry");
    VELMO_TRY_READ(id, requiredMember<std::string>(*o, "id", readString));
    VELMO_TRY_READ(object, requiredMember<std::string>(*o, "object", readString));
    VELMO_TRY_READ(created, requiredMember<std::int64_t>(*o, "created", readInt));
    VELMO_TRY_READ(ownedBy, requiredMember<std::string>(*o, "owned_by", readString));
    std::optional<XVelmoModelInfo> info;
    // An absent or null x_velmo leaves the entry without details; any other non-object fails the
    // whole entry with notAnObject("x_velmo").
    if (const auto* x = o->if_contains("x_velmo"); x && !x->is_null()) {
        auto r = XVelmoModelInfo::fromJson(*x);
        if (!r) return r.error();
        info = std::move(*r);
    }
    return OpenAIModelEntry{std::move(*id), std::move(*object), *created, std::move(*ownedBy),
                            std::move(info)};
}

std::string OpenAIModelEntry::encode() const {
    return encodeCompact(toJson());
}

bj::object OpenAIModelList::toJson() const {
    bj::array a;
    a.reserve(data.size());
    // Entries keep the order of `data`.
    for (const auto& e : data) a.emplace_back(e.toJson());
    bj::object o;
    o["object"] = object;
    o["data"] = std::move(a);
    return o;
}

Result<OpenAIModelList, DecodeError> OpenAIModelList::fromJson(const bj::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError::notAnObject("model list");
    VELMO_TRY_READ(object, requiredMember<std::string>(*o, "object", readString));
    const auto* d = o->if_contains("data");
    // data must be present and an array; an empty array gives a list with no entries.
    if (!d) return DecodeError::missingKey("data");
    if (!d->is_array()) return DecodeError::wrongType("data");
    std::vector<OpenAIModelEntry> entries;
    entries.reserve(d->get_array().size());
    for (const auto& e : d->get_array()) {
        // The entry's own error is returned without its index, so a bad third entry reports only
        // the key that failed inside it.
        auto r = OpenAIModelEntry::fromJson(e);
        if (!r) return r.error();
        entries.push_back(std::move(*r));
    }
    return OpenAIModelList{std::move(*object), std::move(entries)};
}

std::string OpenAIModelList::encode() const {
    return encodeCompact(toJson());
}

#undef VELMO_TRY_READ

}  // namespace velmo::providers
