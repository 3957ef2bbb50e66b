/*
 * Converts chat messages, their attachments and citations, and chat parameters to and from
 * Boost.JSON objects, and maps the two enums to and from their exact raw strings. The toJson
 * functions write each object field by field and leave out absent optionals. The fromJson
 * functions check the required keys one at a time in a fixed order and return a DecodeError naming
 * the first key that is missing or unreadable. messageFromJson nests the attachment, citation and
 * usage readers and prefixes their errors with the list's name, so one bad item rejects the whole
 * message. isAbsoluteURL is the test a citation's url must pass on reading.
 */
#include "core/Message.h"

#include "core/crypto/Base64.h"
#include "core/crypto/Random.h"
#include "core/json/Json.h"
#include "core/text/ASCII.h"
#include "core/time/Iso8601.h"

namespace velmo::core {

namespace bj = boost::json;

// Each construction draws a new UUID and reads the clock; messageFromJson builds a Message this
// way and then overwrites both id and createdAt with the stored values, so a decoded message never
// keeps the fresh ones.
Message::Message(Role messageRole, std::string messageText)
    : id(makeUUID()), role(messageRole), text(std::move(messageText)), createdAt(Clock::current().now()) {}

// The switch names every enumerator; only a value outside them, such as one produced by a cast,
// falls through to the empty view. attachmentKindFromRawValue accepts exactly these strings, so
// the two round-trip.
std::string_view rawValue(Attachment::Kind k) {
    switch (k) {
        case Attachment::Kind::image:
            return "image";
        case Attachment::Kind::textFile:
            return "textFile";
    }
    return {};
}

// Any other spelling, such as "Image" or "text_file", gives nullopt, which attachmentFromJson
// reports as a missing "kind".
std::optional<Attachment::Kind> attachmentKindFromRawValue(std::string_view raw) {
    if (raw == "image") return Attachment::Kind::image;
    if (raw == "textFile") return Attachment::Kind::textFile;
    return std::nullopt;
}

// Same pattern as the attachment kind: these are the strings messageRoleFromRawValue reads back.
std::string_view rawValue(Message::Role r) {
    switch (r) {
        case Message::Role::system:
            return "system";
        case Message::Role::user:
            return "user";
        case Message::Role::assistant:
            return "assistant";
    }
    return {};
}

// An unknown or wrongly cased role yields nullopt, and messageFromJson then fails with missing
// "role".
std::optional<Message::Role> messageRoleFromRawValue(std::string_view raw) {
    if (raw == "system") return Message::Role::system;
    if (raw == "user") return Message::Role::user;
    if (raw == "assistant") return Message::Role::assistant;
    return std::nullopt;
}

bool isAbsoluteURL(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size()) return false;
    if (!core::text::isASCIIAlpha(text[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!core::text::isASCIIAlphanumeric(c) && c != '+' && c != '-' && c != '.') return false;
    }
    // Only space, control bytes and DEL are refused after the colon; bytes from 0x80 up, as in
    // UTF-8 text, pass, and no host or path structure is checked.
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

namespace {

// Reads as: missing or invalid "id". The required-key readers use it both when the key is absent
// and when its value has the wrong kind or fails to parse, since the helpers below return nullopt
// for either.
DecodeError missing(std::string_view key) {
    return DecodeError{"missing or invalid \"" + std::string(key) + "\""};
}
// Used for optional keys, which are only reported when present and unreadable.
DecodeError invalid(std::string_view key) {
    return DecodeError{"invalid \"" + std::string(key) + "\""};
}

// Copies the member's text into an owned string when json::stringMember yields one; any other
// outcome is nullopt.
std::optional<std::string> requiredString(const bj::object& o, std::string_view key) {
    const auto text = json::stringMember(o, key);
    if (!text) return std::nullopt;
    return std::string(*text);
}

// A required UUID member, in canonical upper-case form.
std::optional<std::string> requiredUUID(const bj::object& o, std::string_view key) {
    // A string that canonicalUUID rejects also comes back as nullopt, so a malformed id is
    // reported the same way as an absent one.
    const auto text = requiredString(o, key);
    return text ? canonicalUUID(*text) : std::nullopt;
}

// Reads an optional member with `read`; returns false when it is present but unreadable.
template <typename T, typename F>
bool optionalMember(const bj::object& o, std::string_view key, std::optional<T>& out, F read) {
    // An absent key leaves out as it was and counts as success; a present but unreadable one also
    // leaves out untouched but returns false, so the caller can name the key.
    const auto* v = json::presentMember(o, key);
    if (!v) return true;
    auto r = read(*v);
    if (!r) return false;
    out = std::move(*r);
    return true;
}

std::optional<std::string> readString(const bj::value& v) {
    // Strict: a number or bool is never turned into text here.
    if (!v.is_string()) return std::nullopt;
    return std::string(v.get_string());
}
std::optional<double> readNumber(const bj::value& v) {
    return json::asNumber(v);
}
std::optional<std::int64_t> readInt(const bj::value& v) {
    return json::asInt(v);
}
std::optional<bool> readBool(const bj::value& v) {
    if (!v.is_bool()) return std::nullopt;
    return v.get_bool();
}

}  // namespace

// The bytes go out as Base64 so that binary image data survives inside a JSON string;
// attachmentFromJson decodes it back.
bj::object toJson(const Attachment& a) {
    bj::object o;
    o["id"] = a.id;
    o["kind"] = rawValue(a.kind);
    o["fileName"] = a.fileName;
    o["data"] = base64Encode(a.data);
    o["mimeType"] = a.mimeType;
    return o;
}

// title is written only when set, matching the optional read in citationFromJson.
bj::object toJson(const Citation& c) {
    bj::object o;
    o["id"] = c.id;
    o["index"] = c.index;
    o["url"] = c.url;
    if (c.title) o["title"] = *c.title;
    return o;
}

// With no field set this yields an empty object, which chatParametersFromJson reads back as
// parameters with every field absent.
bj::object toJson(const ChatParameters& p) {
    bj::object o;
    if (p.temperature) o["temperature"] = *p.temperature;
    if (p.topP) o["topP"] = *p.topP;
    if (p.maxTokens) o["maxTokens"] = *p.maxTokens;
    if (p.frequencyPenalty) o["frequencyPenalty"] = *p.frequencyPenalty;
    if (p.presencePenalty) o["presencePenalty"] = *p.presencePenalty;
    if (p.reasoningEffort) o["reasoningEffort"] = *p.reasoningEffort;
    if (p.thinkingEnabled) o["thinkingEnabled"] = *p.thinkingEnabled;
    return o;
}

// attachments, citations, createdAt and isStreaming are written even when the lists are empty,
// because messageFromJson refuses a message without them; the other optionals are left out when
// absent.
bj::object toJson(const Message& m) {
    bj::object o;
    o["id"] = m.id;
    o["role"] = rawValue(m.role);
    o["text"] = m.text;
    if (m.reasoning) o["reasoning"] = *m.reasoning;
    bj::array attachments;
    for (const auto& a : m.attachments) attachments.push_back(toJson(a));
    o["attachments"] = std::move(attachments);
    bj::array citations;
    for (const auto& c : m.citations) citations.push_back(toJson(c));
    o["citations"] = std::move(citations);
    if (m.modelID) o["modelID"] = *m.modelID;
    if (m.provider) o["provider"] = rawValue(*m.provider);
    if (m.usage) o["usage"] = toJson(*m.usage);
    if (m.estimatedCost) o["estimatedCost"] = *m.estimatedCost;
    o["createdAt"] = formatISO8601(m.createdAt);
    o["isStreaming"] = m.isStreaming;
    if (m.errorText) o["errorText"] = *m.errorText;
    return o;
}

// Checks id, kind, fileName, data and mimeType in that order and stops at the first failure; a
// data string that is not valid Base64 is reported as missing "data".
Result<Attachment, DecodeError> attachmentFromJson(const bj::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError{"attachment is not an object"};
    Attachment a;
    const auto uuid = requiredUUID(*o, "id");
    if (!uuid) return missing("id");
    a.id = *uuid;
    const auto kind = requiredString(*o, "kind");
    const auto k = kind ? attachmentKindFromRawValue(*kind) : std::nullopt;
    if (!k) return missing("kind");
    a.kind = *k;
    auto fileName = requiredString(*o, "fileName");
    if (!fileName) return missing("fileName");
    a.fileName = std::move(*fileName);
    const auto data = requiredString(*o, "data");
    auto bytes = data ? base64Decode(*data) : std::nullopt;
    if (!bytes) return missing("data");
    a.data = std::move(*bytes);
    auto mime = requiredString(*o, "mimeType");
    if (!mime) return missing("mimeType");
    a.mimeType = std::move(*mime);
    return a;
}

// index is looked up with if_contains and must read as an integer through json::asInt; a url that
// fails isAbsoluteURL is rejected as missing "url" even though the key is present.
Result<Citation, DecodeError> citationFromJson(const bj::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError{"citation is not an object"};
    Citation c;
    const auto uuid = requiredUUID(*o, "id");
    if (!uuid) return missing("id");
    c.id = *uuid;
    const auto* index = o->if_contains("index");
    const auto i = index ? json::asInt(*index) : std::nullopt;
    if (!i) return missing("index");
    c.index = *i;
    auto url = requiredString(*o, "url");
    if (!url || !isAbsoluteURL(*url)) return missing("url");
    c.url = std::move(*url);
    if (!optionalMember(*o, "title", c.title, readString)) return invalid("title");
    return c;
}

// Every key is optional; the first present but wrongly typed one ends the read, so "maxTokens":
// "many" gives invalid "maxTokens" and later keys are not examined.
Result<ChatParameters, DecodeError> chatParametersFromJson(const bj::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError{"chat parameters are not an object"};
    ChatParameters p;
    if (!optionalMember(*o, "temperature", p.temperature, readNumber)) return invalid("temperature");
    if (!optionalMember(*o, "topP", p.topP, readNumber)) return invalid("topP");
    if (!optionalMember(*o, "maxTokens", p.maxTokens, readInt)) return invalid("maxTokens");
    if (!optionalMember(*o, "frequencyPenalty", p.frequencyPenalty, readNumber))
        return invalid("frequencyPenalty");
    if (!optionalMember(*o, "presencePenalty", p.presencePenalty, readNumber))
        return invalid("presencePenalty");
    if (!optionalMember(*o, "reasoningEffort", p.reasoningEffort, readString))
        return invalid("reasoningEffort");
    if (!optionalMember(*o, "thinkingEnabled", p.thinkingEnabled, readBool))
        return invalid("thinkingEnabled");
    return p;
}

// Required keys are checked first (id, role, text), then the two lists, createdAt and isStreaming,
// and the optional keys last.
Result<Message, DecodeError> messageFromJson(const bj::value& v) {
    const auto* o = v.if_object();
    if (!o) return DecodeError{"message is not an object"};

    const auto uuid = requiredUUID(*o, "id");
    if (!uuid) return missing("id");
    const auto roleText = requiredString(*o, "role");
    const auto role = roleText ? messageRoleFromRawValue(*roleText) : std::nullopt;
    if (!role) return missing("role");
    auto text = requiredString(*o, "text");
    if (!text) return missing("text");

    // The constructor fills id and createdAt with fresh values; both are replaced from the stored
    // object below.
    Message m(*role, std::move(*text));
    m.id = *uuid;

    const auto* attachments = o->if_contains("attachments");
    if (!attachments || !attachments->is_array()) return missing("attachments");
    // The first bad item rejects the whole message and its error is prefixed with the list name,
    // so a bad Base64 payload gives attachments: missing or invalid "data".
    for (const auto& a : attachments->get_array()) {
        auto r = attachmentFromJson(a);
        if (!r) return DecodeError{"attachments: " + r.error().message};
        m.attachments.push_back(std::move(*r));
    }
    const auto* citations = o->if_contains("citations");
    if (!citations || !citations->is_array()) return missing("citations");
    for (const auto& c : citations->get_array()) {
        auto r = citationFromJson(c);
        if (!r) return DecodeError{"citations: " + r.error().message};
        m.citations.push_back(std::move(*r));
    }

    const auto created = requiredString(*o, "createdAt");
    const auto date = created ? parseISO8601(*created) : std::nullopt;
    if (!date) return missing("createdAt");
    m.createdAt = *date;
    const auto* streaming = o->if_contains("isStreaming");
    // Must be a JSON bool; a number such as 0 or 1 is refused.
    if (!streaming || !streaming->is_bool()) return missing("isStreaming");
    m.isStreaming = streaming->get_bool();

    if (!optionalMember(*o, "reasoning", m.reasoning, readString)) return invalid("reasoning");
    if (!optionalMember(*o, "modelID", m.modelID, readString)) return invalid("modelID");
    // A string that providerFromRawValue does not know makes the lambda return nullopt, so the
    // read fails as invalid "provider" rather than dropping the field.
    if (!optionalMember(*o, "provider", m.provider, [](const bj::value& pv) -> std::optional<ProviderID> {
            if (!pv.is_string()) return std::nullopt;
            return providerFromRawValue(pv.get_string());
        }))
        return invalid("provider");
    // usage is delegated to tokenUsageFromJson, and its error is passed on with a "usage: "
    // prefix.
    if (const auto* u = json::presentMember(*o, "usage")) {
        auto r = tokenUsageFromJson(*u);
        if (!r) return DecodeError{"usage: " + r.error().message};
        m.usage = *r;
    }
    if (!optionalMember(*o, "estimatedCost", m.estimatedCost, readNumber)) return invalid("estimatedCost");
    if (!optionalMember(*o, "errorText", m.errorText, readString)) return invalid("errorText");
    return m;
}

}  // namespace velmo::core
