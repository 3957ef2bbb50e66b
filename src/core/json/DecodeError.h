#pragma once

#include <string>
#include <string_view>

#include "core/text/Concat.h"

namespace velmo::core {

// Why a JSON value could not be read as one of our forms: which key and why, in words the caller
// can put into its own message.
struct DecodeError {
    std::string message;

    static DecodeError notAnObject(std::string_view name) {
        return {text::concat({name, " is not a JSON object"})};
    }
    static DecodeError missingKey(std::string_view key) {
        return {text::concat({"missing key \"", key, "\""})};
    }
    static DecodeError wrongType(std::string_view key) {
        return {text::concat({"\"", key, "\" has the wrong type"})};
    }

    bool operator==(const DecodeError&) const = default;
};

}  // namespace velmo::core
