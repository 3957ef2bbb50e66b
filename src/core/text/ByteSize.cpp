/*
 * Writes whole mebibytes when the count divides evenly (2097152 gives "2 MiB", and zero gives "0
 * MiB"), otherwise raw bytes (1000 gives "1000 bytes").
 */
#include "core/text/ByteSize.h"

namespace velmo::core::text {

std::string byteSizeText(std::size_t bytes) {
    constexpr std::size_t kMiB = 1024 * 1024;
    return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace velmo::core::text
