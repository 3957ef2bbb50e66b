/*
 * Builds log bodies that either hold display text directly or share the raw bytes and render them
 * through RequestLogEntry::bodyText whenever text is asked for.
 */
#include "core/RequestLogBody.h"

#include "core/RequestLogEntry.h"

#include <ostream>
#include <utility>

namespace velmo::core {

RequestLogBody RequestLogBody::plain(std::string text) {
    RequestLogBody body;
    body.m_text = std::move(text);
    return body;
}

RequestLogBody RequestLogBody::ofBytes(std::string_view bytes) {
    // Bodies over kDeferLimit are rendered at once, so only their bounded text is kept.
    if (bytes.size() > kDeferLimit) return plain(RequestLogEntry::bodyText(bytes));
    RequestLogBody body;
    body.m_bytes = std::make_shared<const std::string>(bytes);
    return body;
}

std::string RequestLogBody::text() const {
    return m_bytes ? RequestLogEntry::bodyText(*m_bytes) : m_text;
}

std::ostream& operator<<(std::ostream& out, const RequestLogBody& body) {
    return out << body.text();
}

}  // namespace velmo::core
