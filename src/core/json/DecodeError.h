#pragma once

#include <string>
#include <string_view>

namespace velmo::core {

// Why a JSON value could not be read as one of our forms: which key and why, in words the caller
// can put into its own message.
struct DecodeError {
    std::string message;

    static DecodeError notAnObject(std::string_view name) {
        return {std::string(name) + " is not a JSON object"};
    }
    static DecodeError missingKey(std::string_view key) {
        return {"missing key \"" + std::string(key) + "\""};
    }
    static DecodeError wrongType(std::string_view key) {
        return {"\"" + std::string(key) + "\" has the wrong type"};
    }

    bool operator==(const DecodeError&) const = default;
};

}  // namespace velmo::core
