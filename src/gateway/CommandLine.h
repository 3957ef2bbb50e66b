#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmo::gateway {

// The three modes of the executable, chosen from the arguments (argument 0 included) before
// anything else exists: "--load-vault" anywhere wins; else the first "--serve" starts the headless
// gateway with the port that follows it; else the windowed application.
struct CommandLine {
    enum class Mode { loadVault, serve, windowed };
    Mode mode = Mode::windowed;
    std::int64_t port = kDefaultPort;  // serve only

    static constexpr std::int64_t kDefaultPort = 8787;
    static CommandLine parse(std::span<const char* const> args);
};

// An optional single sign then one or more ASCII digits, fitting a signed 64-bit integer; any other
// text (empty, a lone sign, blanks, overflow) gives the default port.
std::int64_t parsePortText(std::string_view text);

}  // namespace velmo::gateway
