#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmo::core::text {

// The pieces joined into one string, allocated once. Also the spelling to use instead of
// `"literal" + std::string(...)`: GCC 12 at -O3 reports a false -Wrestrict overlap in the
// insert-at-front that operator+ inlines there.
inline std::string concat(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (std::string_view p : pieces) size += p.size();
    std::string out;
    out.reserve(size);
    for (std::string_view p : pieces) out.append(p);
    return out;
}

}  // namespace velmo::core::text
