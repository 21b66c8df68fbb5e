#include "record/record.h"

namespace morlo::record {

std::string PathText(const std::vector<Step>& path, PathForm form) {
  std::string text;
  for (const Step& step : path) {
    if (step.key.empty()) {
      if (form == PathForm::Places) {
        text += '[';
        text += std::to_string(step.index);
        text += ']';
      }
      continue;
    }
    if (form == PathForm::Members || !text.empty()) text += '.';
    text += step.key;
  }
  return text;
}

namespace {

// "json: cannot unmarshal number into Go struct field Response.access_token of type string".
Error goProblem(const std::vector<Problem>& problems) {
  const Problem& p = problems.front();
  if (p.error) return *p.error;
  std::string got = p.got;
  if (!p.literal.empty()) got += " " + p.literal;
  std::string fields = PathText(p.path, PathForm::Members);
  if (fields.empty()) return Error("json: cannot unmarshal " + got + " into Go value of type " + std::string(p.want));
  std::string_view record = p.record.substr(p.record.find('.') + 1);
  return Error("json: cannot unmarshal " + got + " into Go struct field " + std::string(record) + fields + " of type " +
               std::string(p.want));
}

}  // namespace

const Rules<nlohmann::json>& GoJsonRules() {
  static const Rules<nlohmann::json> rules{.report = goProblem};
  return rules;
}

}  // namespace morlo::record
