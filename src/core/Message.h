#pragma once

#include "core/ProviderID.h"
#include "core/Result.h"
#include "core/TokenUsage.h"
#include "core/time/Clock.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::core {

// A file attached to a user message. Images go to vision models as images; a text file's content
// is sent inline as text.
struct Attachment {
    enum class Kind : std::uint8_t { image, textFile };

    std::string id;  // canonical upper-case UUID
    Kind kind = Kind::textFile;
    std::string fileName;
    std::string data;  // the file's raw bytes
    std::string mimeType;

    bool operator==(const Attachment&) const = default;
};

std::string_view rawValue(Attachment::Kind k);
// Exact, case-sensitive: "image", "textFile".
std::optional<Attachment::Kind> attachmentKindFromRawValue(std::string_view raw);

// A source cited by an answer; `index` counts from 1 in the answer's list of sources.
struct Citation {
    std::string id;  // canonical upper-case UUID
    std::int64_t index = 0;
    std::string url;  // an absolute URL (see isAbsoluteURL)
    std::optional<std::string> title;

    bool operator==(const Citation&) const = default;
};

// Sampling and reasoning options of a chat request. An absent field is never sent upstream.
struct ChatParameters {
    std::optional<double> temperature;
    std::optional<double> topP;
    std::optional<std::int64_t> maxTokens;
    std::optional<double> frequencyPenalty;
    std::optional<double> presencePenalty;
    std::optional<std::string> reasoningEffort;
    std::optional<bool> thinkingEnabled;

    bool operator==(const ChatParameters&) const = default;
};

// One chat message exchanged with a direct provider client.
struct Message {
    enum class Role : std::uint8_t { system, user, assistant };

    // A fresh id and the current time (from the clock seam); every other field at its default.
    Message(Role role, std::string text);

    std::string id;  // canonical upper-case UUID
    Role role;
    std::string text;
    std::optional<std::string> reasoning;
    std::vector<Attachment> attachments;
    std::vector<Citation> citations;
    std::optional<std::string> modelID;
    std::optional<ProviderID> provider;
    std::optional<TokenUsage> usage;
    std::optional<double> estimatedCost;  // US dollars
    SystemTime createdAt;
    bool isStreaming = false;
    std::optional<std::string> errorText;

    bool operator==(const Message&) const = default;
};

std::string_view rawValue(Message::Role r);
// Exact, case-sensitive: "system", "user", "assistant".
std::optional<Message::Role> messageRoleFromRawValue(std::string_view raw);

// True for a string that reads as an absolute URL: a scheme (a letter, then letters, digits, "+",
// "-" or "."), ":", and a non-empty rest without white space or control characters.
bool isAbsoluteURL(std::string_view text);

// JSON forms: the field names are the keys, absent optionals are left out (never null), UUIDs are
// canonical strings, "data" is standard Base64, "createdAt" is ISO 8601. Reading ignores other keys,
// treats null as absent for optional keys and fails on a wrong kind or a missing required key.
boost::json::object toJson(const Attachment& a);
boost::json::object toJson(const Citation& c);
boost::json::object toJson(const ChatParameters& p);
boost::json::object toJson(const Message& m);

Result<Attachment, DecodeError> attachmentFromJson(const boost::json::value& v);
Result<Citation, DecodeError> citationFromJson(const boost::json::value& v);
Result<ChatParameters, DecodeError> chatParametersFromJson(const boost::json::value& v);
Result<Message, DecodeError> messageFromJson(const boost::json::value& v);

}  // namespace velmo::core
