#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::app {

// Turns the gateway's answer to a Playground request into what the screen shows: the answer text,
// the answer as received (or reformatted), and an error line. Reads only the parts it needs (the
// delta or message "content" of the first choice, and an "error" object's "message"); everything
// else of the answer is seen only in the raw text. All text is UTF-8. Not thread-safe.
class PlaygroundAnswerReader {
public:
    // The raw text of a streamed answer grows only while it holds fewer user-perceived characters
    // than this; a line is never cut, so it ends at most one line beyond.
    static constexpr std::size_t kRawCharacterCap = 40000;

    struct Transcript {
        std::string output;                    // the answer text
        std::string rawResponse;               // data lines as received, or the whole answer reformatted
        std::optional<std::string> errorText;  // the error line
    };

    // Streamed answer: the next bytes of the event stream, in order. Split at line feeds (a
    // carriage return before one is dropped); each complete line is read as it arrives.
    void feed(std::string_view bytes);
    // The stream has ended: a last line without a line break is read too.
    void finish();
    // One line of the event stream, without its line break. Only "data: " lines count: each is
    // copied to the raw text (under the cap), "[DONE]" ends nothing, an "error" object sets (or,
    // without a message, clears) the error line, and a delta's "content" text is appended.
    void readLine(std::string_view line);

    // Whole answer: the body. A JSON object is shown reformatted in the raw text, then its
    // "error" message, or else its message "content" (empty when absent). Anything that is not a
    // JSON object leaves the transcript as it was; returns whether the body was one.
    bool readWhole(std::string_view body);

    const Transcript& transcript() const { return m_transcript; }
    Transcript& transcript() { return m_transcript; }

private:
    Transcript m_transcript;
    std::string m_pending;      // bytes after the last line feed
    std::size_t m_scanned = 0;  // how much of m_pending is known to hold no line feed
    std::size_t m_rawCharacters = 0;
};

}  // namespace velmo::app
