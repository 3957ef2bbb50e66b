#pragma once

#include <cstddef>
#include <string>

namespace velmo::core::text {

// A size in the words of the limits the gateway reports: whole mebibytes as "N MiB", anything
// else as "N bytes".
std::string byteSizeText(std::size_t bytes);

}  // namespace velmo::core::text
