#pragma once
// The update strategies and the words users give them, both ways: deploy's
// --update flag and the edit file's updatestrategy.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"

namespace morlo::client {

// The strategy a word names ("Auto", "Stable" or "Manual", letter case as
// written), or none.
std::optional<api::pb::UpdateStrategy> StrategyOf(std::string_view word);

// The words of the strategies, in the order deploy offers them.
std::vector<std::string> StrategyWords();

// The word of a deployment's strategy: an unset one follows auto_update, a
// number without a word gives the empty text.
std::string_view StrategyWord(const api::pb::Deployment& d);

}  // namespace morlo::client
