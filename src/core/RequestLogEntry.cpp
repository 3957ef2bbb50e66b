#include "core/RequestLogEntry.h"

#include "core/json/Json.h"
#include "core/text/UTF8.h"

#include <boost/json/value.hpp>

namespace velmo::core {

std::string RequestLogEntry::bodyText(std::string_view bytes) {
    std::string text;
    std::string_view view = bytes;
    if (auto v = json::parse(bytes); v && (v->is_object() || v->is_array())) {
        text = json::write(*v, json::Style::prettySorted);
        view = text;
    }
    const bool cut = view.size() > kBodyLimit;
    if (cut) view = view.substr(0, kBodyLimit);
    std::string out;
    out.reserve(view.size());
    text::appendValidUTF8(out, view, cut ? text::UnfinishedEnd::drop : text::UnfinishedEnd::replace);
    return out;
}

}  // namespace velmo::core
