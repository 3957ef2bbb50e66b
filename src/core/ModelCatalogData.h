#pragma once

#include "core/AIModel.h"

#include <span>
#include <vector>

namespace velmo::core {

// The 170 built-in models, compiled into the program. The rows are built once on first use
// (thread-safe static initialisation) and never change; row order is significant (the default
// model is the first recommended row, ties of the key-test model go by row order).
namespace ModelCatalogData {

// All rows, in the order of ProviderID::builtIn (openai first, cerebras last).
const std::vector<AIModel>& all();
// One provider's rows in catalog order; empty for `custom`.
std::span<const AIModel> rows(ProviderID provider);

}  // namespace ModelCatalogData

}  // namespace velmo::core
