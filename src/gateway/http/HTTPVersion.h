#pragma once

namespace velmo::gateway {

// The HTTP version of a request line; answers repeat it in their status line.
struct HTTPVersion {
    int major = 1;
    int minor = 1;

    // HTTP/1.1 and later 1.x: connections persist by default and bodies of unknown length are
    // sent with chunked transfer coding.
    bool isAtLeast11() const { return major == 1 && minor >= 1; }
    bool operator==(const HTTPVersion&) const = default;
};

}  // namespace velmo::gateway
