/*
 * Picks the executable's mode from the raw arguments and reads the serve port. Any port text that
 * is not a plain signed integer falls back to the default.
 */
#include "gateway/CommandLine.h"

#include <charconv>

namespace velmo::gateway {

std::int64_t parsePortText(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Empty text or a lone sign, such as "-", gives the default port.
    if (digits.empty()) return CommandLine::kDefaultPort;
    for (char c : digits)
        if (c < '0' || c > '9') return CommandLine::kDefaultPort;
    // Parse with the sign attached so the most negative value still fits.
    std::string_view signedText = negative ? text : digits;
    std::int64_t value = 0;
    // from_chars rejects a leading plus, so a positive value is parsed without its sign. A value
    // out of range, such as 9223372036854775808, reports an error and gives the default.
    auto [ptr, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (ec != std::errc{} || ptr != signedText.data() + signedText.size()) return CommandLine::kDefaultPort;
    return value;
}

CommandLine CommandLine::parse(std::span<const char* const> args) {
    CommandLine cl;
    // "--load-vault" is searched across all arguments first, so it wins wherever it stands, even
    // after "--serve".
    for (const char* a : args)
        if (a && std::string_view(a) == "--load-vault") {
            cl.mode = Mode::loadVault;
            return cl;
        }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] && std::string_view(args[i]) == "--serve") {
            cl.mode = Mode::serve;
            // The argument after "--serve" is always read as the port text, so "--serve --other"
            // gives the default port.
            cl.port = (i + 1 < args.size() && args[i + 1]) ? parsePortText(args[i + 1]) : kDefaultPort;
            return cl;
        }
    }
    return cl;
}

}  // namespace velmo::gateway
