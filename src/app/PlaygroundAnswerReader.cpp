/*
 * Reads the gateway's answer into one Transcript, either streamed or whole. For a streamed answer,
 * feed() and finish() cut the bytes into lines and pass each to readLine(). m_pending keeps the
 * unfinished last line, and m_scanned spares the search of bytes already searched. For a whole
 * body, readWhole() parses the entire text at once.
 */
#include "app/PlaygroundAnswerReader.h"

#include "app/PlaygroundRequest.h"
#include "core/json/Json.h"
#include "core/text/UTF8.h"

#include <algorithm>

namespace velmo::app {

namespace bj = boost::json;
using core::json::objectMember;
using core::json::stringMember;

namespace {

// The space belongs to the prefix: "data:{...}" without it is ignored.
constexpr std::string_view kDataPrefix = "data: ";

// The "error" object's message, or nothing (an error object without a message clears the line).
std::optional<std::string> errorMessage(const bj::object& error) {
    if (auto message = stringMember(error, "message")) return std::string(*message);
    return std::nullopt;
}

// choices[0].<container>.content when every step has the right type.
std::optional<std::string_view> firstChoiceContent(const bj::object& answer, std::string_view container) {
    const auto* choices = core::json::member(answer, "choices");
    // choices must be a non-empty array, and only its first element is read.
    if (!choices || !choices->is_array() || choices->as_array().empty()) return std::nullopt;
    const auto& first = choices->as_array().front();
    if (!first.is_object()) return std::nullopt;
    const auto* inner = objectMember(first.as_object(), container);
    if (!inner) return std::nullopt;
    return stringMember(*inner, "content");
}

}  // namespace

void PlaygroundAnswerReader::feed(std::string_view bytes) {
    m_pending.append(bytes);
    std::size_t start = 0;
    // The bytes before m_scanned hold no line feed: only what is new is searched.
    for (std::size_t end; (end = m_pending.find('\n', std::max(start, m_scanned))) != std::string::npos;
         start = end + 1) {
        std::string_view line(m_pending.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        readLine(line);
    }
    // Erasing once after the loop keeps each line view valid while readLine runs; afterwards the
    // kept bytes hold no line feed.
    m_pending.erase(0, start);
    m_scanned = m_pending.size();
}

void PlaygroundAnswerReader::finish() {
    // m_pending is emptied below, so nothing of it counts as searched any more.
    m_scanned = 0;
    if (m_pending.empty()) return;
    std::string line = std::move(m_pending);
    m_pending.clear();
    if (line.back() == '\r') line.pop_back();
    readLine(line);
}

void PlaygroundAnswerReader::readLine(std::string_view line) {
    if (!line.starts_with(kDataPrefix)) return;
    // The cap is checked before appending, so the last line copied can carry the raw text past it.
    // Each line counts its characters plus one for its line feed.
    if (m_rawCharacters < kRawCharacterCap) {
        m_transcript.rawResponse.append(line);
        m_transcript.rawResponse.push_back('\n');
        m_rawCharacters += core::text::countCharacters(line) + 1;
    }
    // The "[DONE]" line is still copied to the raw text, but it is not parsed.
    if (line.ends_with("[DONE]")) return;
    const auto value = core::json::parse(line.substr(kDataPrefix.size()));
    if (!value || !value->is_object()) return;
    const auto& event = value->as_object();
    if (const auto* error = objectMember(event, "error")) {
        // Each error event replaces the error line; later content deltas still append to the
        // output.
        m_transcript.errorText = errorMessage(*error);
        return;
    }
    if (auto content = firstChoiceContent(event, "delta")) m_transcript.output.append(*content);
}

bool PlaygroundAnswerReader::readWhole(std::string_view body) {
    const auto value = core::json::parse(body);
    if (!value || !value->is_object()) return false;
    const auto& answer = value->as_object();
    // The raw text is replaced, not appended, by the reformatted body.
    m_transcript.rawResponse = playgroundDisplayJSON(*value);
    if (const auto* error = objectMember(answer, "error")) {
        m_transcript.errorText = errorMessage(*error);
        return true;
    }
    // A missing or mistyped content gives an empty output.
    m_transcript.output = std::string(firstChoiceContent(answer, "message").value_or(std::string_view()));
    return true;
}

}  // namespace velmo::app
