#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace velmo::core {

// A request or response body as the request log keeps it. Either text shown as it is (a relayed
// stream's gathered answer), or the bytes of a body that the log shows as
// RequestLogEntry::bodyText(bytes): that text is made when the log is read, not on the request
// path, and is the same whenever it is made. A body longer than kDeferLimit bytes is turned into
// its text at once, so an entry never holds more than about the log's limit per body.
//
// Immutable once made; copies share the bytes; safe to read from any thread.
class RequestLogBody {
public:
    static constexpr std::size_t kDeferLimit = 20000;

    RequestLogBody() = default;

    // Text shown exactly as given.
    static RequestLogBody plain(std::string text);
    // A body whose display text is RequestLogEntry::bodyText of these bytes.
    static RequestLogBody ofBytes(std::string_view bytes);

    // The display text.
    std::string text() const;

    bool operator==(const RequestLogBody& other) const { return text() == other.text(); }
    friend bool operator==(const RequestLogBody& body, std::string_view text) { return body.text() == text; }
    friend std::ostream& operator<<(std::ostream& out, const RequestLogBody& body);

private:
    std::shared_ptr<const std::string> m_bytes;  // shown through bodyText when set
    std::string m_text;                          // shown as it is otherwise
};

}  // namespace velmo::core
