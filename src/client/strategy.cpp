/*
 * Maps strategies to words and back by scanning one small table, so parsing, listing and printing
 * cannot disagree about a word.
 */
#include "client/strategy.h"

#include <utility>

namespace morlo::client {
namespace {

namespace pb = api::pb;

// The row order is the order StrategyWords returns.
constexpr std::pair<std::string_view, pb::UpdateStrategy> kStrategies[] = {
    {"Auto", pb::AUTO}, {"Stable", pb::STABLE}, {"Manual", pb::MANUAL}};

}  // namespace

std::optional<pb::UpdateStrategy> StrategyOf(std::string_view word) {
  for (const auto& [text, strategy] : kStrategies)
    if (word == text) return strategy;
  return std::nullopt;
}

std::vector<std::string> StrategyWords() {
  std::vector<std::string> words;
  for (const auto& [text, strategy] : kStrategies) words.emplace_back(text);
  return words;
}

// The view points into the table's literals, so it stays valid after d is gone.
std::string_view StrategyWord(const pb::Deployment& d) {
  pb::UpdateStrategy strategy = d.update_strategy();
  // Resolved before the lookup, because ABSENT has no row of its own.
  if (strategy == pb::ABSENT) strategy = d.auto_update() ? pb::AUTO : pb::MANUAL;
  for (const auto& [text, value] : kStrategies)
    if (strategy == value) return text;
  return {};
}

}  // namespace morlo::client
