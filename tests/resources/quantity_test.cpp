/*
 * Checks that Quantity::Parse accepts or rejects amounts such as 500m or 1Gi and that String gives
 * their canonical form. Accepted cases are parsed, written and then parsed and written again, so
 * canonical text has to be stable; rejected ones are matched against a fragment of the error.
 */
#include <gtest/gtest.h>

#include "resources/quantity.h"

namespace morlo::resources {
namespace {

// The canonical form uses the largest suffix that leaves a whole number: 1.5Gi becomes 1536Mi and
// 1000 becomes 1k. Amounts finer than a nano are rounded away from zero, so -0.1n gives -1n. 8Ei
// is 2^63, one more than int64 holds, and is capped at 9223372036854775807.
TEST(QuantityTest, CanonicalForms) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"0.5", "500m"},    {"1000m", "1"},       {"1024Mi", "1Gi"},     {"1e3", "1e3"},
      {"1000", "1k"},     {"0", "0"},           {"-0", "0"},           {"0.0", "0"},
      {"100m", "100m"},   {"1.5", "1500m"},     {"1.5Gi", "1536Mi"},   {"1536", "1536"},
      {"2048Ki", "2Mi"},  {"1Ki", "1Ki"},       {"1023Ki", "1023Ki"},  {"0.5Ki", "512"},
      {"1.5Ki", "1536"},  {"512Mi", "512Mi"},   {"-1.5", "-1500m"},    {"+2", "2"},
      {"01", "1"},        {"1n", "1n"},         {"0.1n", "1n"},        {"1.0000000001", "1000000001n"},
      {"-0.1n", "-1n"},   {"12e6", "12e6"},     {"1E3", "1e3"},        {"1e-3", "1e-3"},
      {"1.5e3", "1500"},  {"1M", "1M"},         {"1000M", "1G"},       {"1000E", "1000E"},
      {"0.001k", "1"},    {" 250m ", "250m"},   {"1.", "1"},           {".5", "500m"},
      {"7Ei", "7Ei"},     {"8Ei", "9223372036854775807"},             {"123456789", "123456789"},
      {"1e-999999999", "1e-9"},
  };
  for (const auto& c : cases) {
    auto q = Quantity::Parse(c.in);
    ASSERT_TRUE(q) << c.in << ": " << q.error().What();
    EXPECT_EQ(q->String(), c.want) << c.in;
    // The canonical form reads back as itself.
    auto again = Quantity::Parse(q->String());
    ASSERT_TRUE(again) << q->String();
    EXPECT_EQ(again->String(), c.want) << c.in;
  }
}

// Two messages are told apart. 1K and 1ki get the suffix error, as does an exponent that is
// missing or too large, while 1x and 1Kb fail the general pattern.
TEST(QuantityTest, MalformedQuantitiesFail) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "quantities must match the regular expression"},
      {"abc", "quantities must match the regular expression"},
      {"1x", "quantities must match the regular expression"},
      {"1Kb", "quantities must match the regular expression"},
      {"1K", "unable to parse quantity's suffix"},
      {"1.2.3", "quantities must match the regular expression"},
      {"1ki", "unable to parse quantity's suffix"},
      {"1e", "unable to parse quantity's suffix"},
      {"1e99999999999", "unable to parse quantity's suffix"},
      {"-", "quantities must match the regular expression"},
      {"--1", "quantities must match the regular expression"},
  };
  for (const auto& c : cases) {
    auto q = Quantity::Parse(c.in);
    ASSERT_FALSE(q) << c.in << " -> " << q->String();
    EXPECT_NE(q.error().What().find(c.want), std::string::npos) << c.in << ": " << q.error().What();
  }
}

}  // namespace
}  // namespace morlo::resources
