/*
 * Renders bodies for the log. JSON objects and arrays go through the bounded pretty writer, and
 * anything else is taken as raw bytes; both paths end in UTF-8 cleanup capped at kBodyLimit.
 */
#include "core/RequestLogEntry.h"

#include "core/json/Json.h"
#include "core/text/UTF8.h"

#include <boost/json/value.hpp>

namespace velmo::core {

std::string RequestLogEntry::bodyText(std::string_view bytes) {
    if (auto v = json::parse(bytes); v && (v->is_object() || v->is_array())) return parsedBodyText(*v);
    const bool cut = bytes.size() > kBodyLimit;
    const std::string_view view = cut ? bytes.substr(0, kBodyLimit) : bytes;
    std::string out;
    out.reserve(view.size());
    // When the bytes were cut, an incomplete character at the end is dropped rather than replaced,
    // since the cut may have split it.
    text::appendValidUTF8(out, view, cut ? text::UnfinishedEnd::drop : text::UnfinishedEnd::replace);
    return out;
}

namespace {

template <class Parsed>
std::string boundedPrettyText(const Parsed& parsed) {
    bool cut = false;
    const std::string pretty = json::writePrettyPrefix(parsed, RequestLogEntry::kBodyLimit, &cut);
    std::string out;
    out.reserve(pretty.size());
    text::appendValidUTF8(out, pretty, cut ? text::UnfinishedEnd::drop : text::UnfinishedEnd::replace);
    return out;
}

}  // namespace

std::string RequestLogEntry::parsedBodyText(const boost::json::value& parsed) {
    return boundedPrettyText(parsed);
}

std::string RequestLogEntry::parsedBodyText(const boost::json::object& parsed) {
    return boundedPrettyText(parsed);
}

}  // namespace velmo::core
