#pragma once

#include <string>

namespace velmo::providers {

// Why a JSON value could not be read as one of the output value types.
struct JSONDecodeError {
    enum class Kind { notAnObject, missingKey, wrongType };
    Kind kind;
    std::string key;  // the key at fault (the value's own name for notAnObject)

    std::string description() const {
        switch (kind) {
            case Kind::notAnObject:
                return key + " is not a JSON object";
            case Kind::missingKey:
                return "missing key \"" + key + "\"";
            case Kind::wrongType:
                return "\"" + key + "\" has the wrong type";
        }
        return {};
    }
    bool operator==(const JSONDecodeError&) const = default;
};

}  // namespace velmo::providers
