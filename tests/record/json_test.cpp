// JSON reading and writing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <sstream>

#include "base/env.h"
#include "base/error.h"
#include "platform/files.h"
#include "base/iostreams.h"
#include "record/json_text.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace morlo {
namespace {

TEST(JsonRead, ReadsAndRefusesAsGoDoes) {
  auto ok = jsontext::Read<nlohmann::json>(" {\"a\":[1,-2.5e3,true,null,\"\\u00e9\\ud83d\\ude00\\ud800x\\n\"],\"a\":{}} ");
  ASSERT_TRUE(ok) << ok.error().What();
  EXPECT_EQ((*ok)["a"], nlohmann::json::object());  // the last of a repeated name
  auto arr = jsontext::Read<nlohmann::ordered_json>("[1,-2.5e3,\"\\u00e9\\ud83d\\ude00\\ud800x\", \"\xff\"]");
  ASSERT_TRUE(arr);
  EXPECT_EQ((*arr)[1].get<double>(), -2500);
  EXPECT_EQ((*arr)[2], "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx");
  EXPECT_EQ((*arr)[3], "\xEF\xBF\xBD");  // invalid UTF-8 reads as U+FFFD

  const std::pair<const char*, const char*> refused[] = {
      {"", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"tru", "unexpected end of JSON input"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"01", "invalid character '1' after top-level value"},
      {"{\"a\":", "unexpected end of JSON input"},
  };
  for (const auto& [text, message] : refused) {
    auto got = jsontext::Read<nlohmann::json>(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().What(), message) << text;
  }
  // Nesting: 1001 levels are read, 1002 refused, and far deeper text fails without exhausting the stack.
  auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(jsontext::Read<nlohmann::json>(nested(1001)));
  auto deep = jsontext::Read<nlohmann::json>(nested(1002));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().What(), "exceeded max depth");
  EXPECT_FALSE(jsontext::Read<nlohmann::json>(nested(200000)));
}

// Numbers read and written back as the 64-bit builds do: these were one unit
// in the last place off on 32-bit x86, and so printed otherwise.
TEST(JsonRead, NumbersReadAsOnEveryBuild) {
  auto read = jsontext::Read<nlohmann::ordered_json>(
      "[3362789052716006e20,6541897144747630e12,4363021626685879e15,2672093572323546e18,"
      "6312232074260963e5,9001867100695783e17,7480127350720679e10,7397697025741703e13]");
  ASSERT_TRUE(read) << read.error().What();
  std::string text;
  ASSERT_TRUE(jsontext::Append(text, *read, {}));
  EXPECT_EQ(text,
            "[3.362789052716006e+35,6.54189714474763e+27,4.363021626685879e+30,2.672093572323546e+33,"
            "631223207426096200000,9.001867100695784e+32,7.480127350720679e+25,7.397697025741703e+28]");
}

// Compact text placed in indented text reads as if written there: strings
// holding brackets, commas, colons, quotes and backslashes stay as they are.
TEST(JsonWrite, CompactTextLaidOutAsWritten) {
  const char* values[] = {
      R"({})",
      R"([])",
      R"("a")",
      R"({"a":[],"b":{},"c":[1,{"d":null}],"e":"x"})",
      R"({"k{[,:":"v}],:\"\\","q":"\\","n":[-1.5e-7,true,false],"u":"\u003c\u2028"})",
      R"([[[]],[{}],{"a":{"b":{"c":[]}}}])",
  };
  for (const char* text : values) {
    auto value = nlohmann::ordered_json::parse(text);
    for (int depth : {0, 2}) {
      std::string indented, compact, placed;
      {
        jsontext::Writer w(indented, {.indent = 4}, depth);
        w.BeginSeq();
        WriteValue(w, value);
        WriteValue(w, value);
        w.EndSeq();
      }
      ASSERT_TRUE(jsontext::Append(compact, value, {}));
      {
        jsontext::Writer w(placed, {.indent = 4}, depth);
        w.BeginSeq();
        w.Compact(compact);
        w.Compact(compact);
        w.EndSeq();
      }
      EXPECT_EQ(placed, indented) << text << " at depth " << depth;
    }
  }
}

}  // namespace
}  // namespace morlo
