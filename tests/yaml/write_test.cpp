#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "record/json_text.h"
#include "yaml/yaml.h"

namespace morlo::yaml {
namespace {

using Json = nlohmann::ordered_json;

TEST(KeyOrder, CanonicalOrder) {
  std::vector<std::string> want = {"$x", "-x", "_x", "~x", "0", "00", "1", "1.5", "1.9", "1.10", "2", "10",
                                   "A", "AB", "Ab", "B", "a", "a-b", "a.b", "a1", "a01", "a9", "a10",
                                   "aB", "ab", "b", "k8s", "k9s", "k10s", "v1.0.9", "v1.0.09", "v1.0.10",
                                   "x9z", "x09", "x10y", "z", "\xc3\xa9"};
  std::vector<std::string> keys = want;
  std::reverse(keys.begin(), keys.end());
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return KeyLess(a, b); });
  EXPECT_EQ(keys, want);
}

TEST(WriteLayout, BlockStyleSortedIndented) {
  Json j = Json::parse(R"({"kind": "x", "b": {"z": 1, "a": [1, {"k": "v", "j": []}, [3]]}, "a": {}, "n": null, "e": "", "f": 1.0})");
  EXPECT_EQ(Write(j),
            "a: {}\n"
            "b:\n"
            "  a:\n"
            "  - 1\n"
            "  - j: []\n"
            "    k: v\n"
            "  - - 3\n"
            "  z: 1\n"
            "e: \"\"\n"
            "f: 1\n"
            "kind: x\n"
            "\"n\": null\n");
}

TEST(WriteLayout, KeysInTheirOwnOrderOnRequest) {
  Json j = Json::parse(R"({"z": {"y": 1, "b": [{"name": "x", "key": "k"}]}, "a": "007"})");
  EXPECT_EQ(Write(j, WriteOptions{.keep_key_order = true}),
            "z:\n"
            "  \"y\": 1\n"
            "  b:\n"
            "  - name: x\n"
            "    key: k\n"
            "a: \"007\"\n");
}

TEST(WriteLayout, WholeDocumentScalars) {
  EXPECT_EQ(Write(Json(nullptr)), "null\n");
  EXPECT_EQ(Write(Json::array()), "[]\n");
  EXPECT_EQ(Write(Json::object()), "{}\n");
}

TEST(WriteLayout, QuotingStyles) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"plain", "plain"},         {"yes", "\"yes\""},          {"Off", "\"Off\""},
      {"007", "\"007\""},         {"1.10", "\"1.10\""},        {"0x1F", "\"0x1F\""},
      {"1e3", "\"1e3\""},         {".inf", "\".inf\""},        {"~", "\"~\""},
      {"null", "\"null\""},       {"", "\"\""},                {"12:30", "\"12:30\""},
      {"2024-03-05", "\"2024-03-05\""},                        {"- a", "'- a'"},
      {"-", "'-'"},               {": b", "': b'"},            {"#c", "'#c'"},
      {"a: b", "'a: b'"},         {" lead", "' lead'"},        {"trail ", "'trail '"},
      {"it's", "it's"},           {"'x", "'''x'"},             {"a\tb", "\"a\\tb\""},
      {"-x", "-x"},               {"a#b", "a#b"},              {"50%", "50%"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"smile \xf0\x9f\x98\x80", "\"smile \\U0001F600\""},
      {"2024-03-05T10:20:30Z", "\"2024-03-05T10:20:30Z\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Write(Json{{"k", c.text}}), std::string("k: ") + c.want + "\n") << c.text;
}

TEST(WriteLayout, NumbersAndFloats) {
  Json j = {{"a", 1e3}, {"b", 1e21}, {"c", 0.000001}, {"d", 3.0e-5}, {"e", 1.5}, {"f", -7}, {"g", 1e6}};
  EXPECT_EQ(Write(j), "a: 1000\nb: 1e+21\nc: 1e-06\nd: 3e-05\ne: 1.5\nf: -7\ng: 1e+06\n");
}

// Floats read and written as the 64-bit builds do: 32-bit x86 read these one
// unit in the last place off, and so wrote them otherwise.
TEST(WriteLayout, FloatsReadAsOnEveryBuild) {
  auto j = ToJson("a: 3362789052716006e20\nb: 6.312232074260963e+20\nc: 9001867100695783e17\n");
  ASSERT_TRUE(j) << j.error().What();
  EXPECT_EQ(Write(*j), "a: 3.362789052716006e+35\nb: 6.312232074260962e+20\nc: 9.001867100695784e+32\n");
}

TEST(WriteLayout, LongTextFoldsPast80Columns) {
  std::string fox =
      "The quick brown fox jumps over the lazy dog and keeps running far beyond the eighty column limit "
      "of the emitter so that it has to fold";
  Json j = {{"long", fox}, {"nested", {{"text", fox}, {"list", {fox}}}}, {"url", std::string(200, 'u')}};
  EXPECT_EQ(Write(j),
            "long: The quick brown fox jumps over the lazy dog and keeps running far beyond the\n"
            "  eighty column limit of the emitter so that it has to fold\n"
            "nested:\n"
            "  list:\n"
            "  - The quick brown fox jumps over the lazy dog and keeps running far beyond the eighty\n"
            "    column limit of the emitter so that it has to fold\n"
            "  text: The quick brown fox jumps over the lazy dog and keeps running far beyond the\n"
            "    eighty column limit of the emitter so that it has to fold\n"
            "url: " + std::string(200, 'u') + "\n");
}

std::string times(int n, std::string_view piece) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

std::string a(int n) { return std::string(n, 'a'); }

// A line is broken at a space only once it holds more than 80 characters
// (characters, not bytes; a doubled '' or an escape counts as written).
// "L79" names the length of the line when the first space is reached.
TEST(WriteLayout, FoldBoundaries) {
  const std::string e = "\xc3\xa9";  // é, two bytes, one column
  struct Case {
    std::string name;
    Json value;
    std::string want;
  } cases[] = {
      {"plain L79", {{"k", a(76) + " bb cc"}}, "k: " + a(76) + " bb\n  cc\n"},
      {"plain L80", {{"k", a(77) + " bb cc"}}, "k: " + a(77) + " bb\n  cc\n"},
      {"plain L81", {{"k", a(78) + " bb cc"}}, "k: " + a(78) + "\n  bb cc\n"},
      {"plain L82", {{"k", a(79) + " bb cc"}}, "k: " + a(79) + "\n  bb cc\n"},
      {"single L79", {{"k", a(75) + " bb: cc"}}, "k: '" + a(75) + " bb:\n  cc'\n"},
      {"single L80", {{"k", a(76) + " bb: cc"}}, "k: '" + a(76) + " bb:\n  cc'\n"},
      {"single L81", {{"k", a(77) + " bb: cc"}}, "k: '" + a(77) + "\n  bb: cc'\n"},
      {"single L82", {{"k", a(78) + " bb: cc"}}, "k: '" + a(78) + "\n  bb: cc'\n"},
      {"single L80 doubled quote", {{"k", a(74) + "' bb: cc"}}, "k: '" + a(74) + "'' bb:\n  cc'\n"},
      {"single L81 doubled quote", {{"k", a(75) + "' bb: cc"}}, "k: '" + a(75) + "''\n  bb: cc'\n"},
      {"double L79", {{"k", "\t" + a(73) + " bb cc"}}, "k: \"\\t" + a(73) + " bb\n  cc\"\n"},
      {"double L80", {{"k", "\t" + a(74) + " bb cc"}}, "k: \"\\t" + a(74) + " bb\n  cc\"\n"},
      {"double L81", {{"k", "\t" + a(75) + " bb cc"}}, "k: \"\\t" + a(75) + "\n  bb cc\"\n"},
      {"double L82", {{"k", "\t" + a(76) + " bb cc"}}, "k: \"\\t" + a(76) + "\n  bb cc\"\n"},
      {"multi-byte L79", {{"k", times(76, e) + " bb cc"}}, "k: " + times(76, e) + " bb\n  cc\n"},
      {"multi-byte L80", {{"k", times(77, e) + " bb cc"}}, "k: " + times(77, e) + " bb\n  cc\n"},
      {"multi-byte L81", {{"k", times(78, e) + " bb cc"}}, "k: " + times(78, e) + "\n  bb cc\n"},
      {"multi-byte L82", {{"k", times(79, e) + " bb cc"}}, "k: " + times(79, e) + "\n  bb cc\n"},
      {"list item L79", {{"k", {a(77) + " bb cc"}}}, "k:\n- " + a(77) + " bb\n  cc\n"},
      {"list item L80", {{"k", {a(78) + " bb cc"}}}, "k:\n- " + a(78) + " bb\n  cc\n"},
      {"list item L81", {{"k", {a(79) + " bb cc"}}}, "k:\n- " + a(79) + "\n  bb cc\n"},
      {"list item L82", {{"k", {a(80) + " bb cc"}}}, "k:\n- " + a(80) + "\n  bb cc\n"},
      {"nested list item L80", {{"k", {{"m", {a(76) + " bb cc"}}}}}, "k:\n  m:\n  - " + a(76) + " bb\n    cc\n"},
      {"nested list item L81", {{"k", {{"m", {a(77) + " bb cc"}}}}}, "k:\n  m:\n  - " + a(77) + "\n    bb cc\n"},
      {"continuation L80", {{"k", a(78) + " " + a(78) + " bb cc"}}, "k: " + a(78) + "\n  " + a(78) + " bb\n  cc\n"},
      {"continuation L81", {{"k", a(78) + " " + a(79) + " bb cc"}}, "k: " + a(78) + "\n  " + a(79) + "\n  bb cc\n"},
      {"no space, no fold", {{"k", a(200)}}, "k: " + a(200) + "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Write(c.value), c.want) << c.name;
    EXPECT_EQ(*ToJson(Write(c.value)), c.value) << c.name;
  }
}

// Reference layouts of long texts as the Kubernetes tools write them.
TEST(WriteLayout, FoldsAsTheReferenceLayouts) {
  std::ifstream in(MORLO_YAML_TESTDATA "/folding.jsonl");
  ASSERT_TRUE(in);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto c = nlohmann::json::parse(line);
    Json value = Json::parse(c.at("json").get<std::string>());
    EXPECT_EQ(Write(value), c.at("yaml").get<std::string>()) << c.at("name");
    ++count;
  }
  EXPECT_EQ(count, 38);
}

TEST(WriteLayout, MultiLineTextsAsLiteralBlocks) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"a\nb\n", "|\n  a\n  b\n"},
      {"a\nb", "|-\n  a\n  b\n"},
      {"x\n\n", "|+\n  x\n\n"},
      {"a\n b\n", "|\n  a\n   b\n"},
      {"trailing \nsecond\n", "\"trailing \\nsecond\\n\"\n"},
      {"a\tb\nc\n", "\"a\\tb\\nc\\n\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Write(Json{{"k", c.text}}).substr(0, 3 + strlen(c.want)), std::string("k: ") + c.want) << c.text;
}

// Whatever is written reads back as the same value.
TEST(WriteRoundTrip, TrickyValuesReadBack) {
  std::vector<std::string> texts = {
      "yes", "Yes", "YES", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF", "y", "Y", "n", "N",
      "true", "False", "007", "1.10", "0x1F", "0o17", "0b1", "1e3", "1_000", ".inf", "-.inf", ".nan",
      "~", "null", "Null", "", "-", "- a", ": b", "#c", "a: b", "a #b", "key:", "? x", "?", "[x]", "{x}",
      "&a", "*a", "!x", "|", ">", "%x", "@x", "`x", "'q'", "\"q\"", " lead", "trail ", " ", "  ", "\t",
      "a\tb", "\xc3\xa9\xe2\x82\xac\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xef\xbb\xbf" "bom", "\xc2\x85" "nel",
      "\x01\x1b\x7f", std::string(300, 'w'), "12:30", "1:20:30", "2024-03-05", "2024-03-05 10:20:30",
      "---", "...", "--- x", "<<", "=", "multi\nline", "multi\nline\n", "x\n\n", "\n", "\nabc",
      " \nx", "a\n b", "a \nb", "a\r\nb", "a\n\n\nb\n\n", "line1\n\tindented\n",
      std::string(90, 'a') + " " + std::string(90, 'b'),
      "The quick brown fox jumps over the lazy dog and keeps running far beyond the eighty column "
      "limit of the emitter so that it has to fold, twice over, the quick brown fox jumps again and again",
      "x  y", "x   " + std::string(100, 'z') + "   y",
  };
  for (const std::string& t : texts) {
    Json j = {{"v", t}, {t, "key"}, {"list", {t, {{"in", t}}}}};
    std::string out = Write(j);
    auto back = ToJson(out);
    ASSERT_TRUE(back) << out << back.error().What();
    EXPECT_EQ(back->at("v"), t) << out;
    EXPECT_EQ(back->at(t), "key") << out;
    EXPECT_EQ(back->at("list")[0], t) << out;
    EXPECT_EQ(back->at("list")[1]["in"], t) << out;
  }
}

TEST(WriteRoundTrip, NumbersKeysAndNesting) {
  Json j = Json::parse(R"({"1": 1, "1.5": 1.5, "-3": -3, "big": 18446744073709551615, "f": 0.1,
    "tiny": 5e-324, "neg": -2.5e-10, "b": false, "deep": [[[{"x": [{}]}]]]})");
  auto back = ToJson(Write(j));
  ASSERT_TRUE(back);
  for (auto& [k, v] : j.items()) EXPECT_EQ(back->at(k), v) << k;
}

TEST(WriteJsonTest, CompactSortedGoLike) {
  Json j = Json::parse(R"({"b": 1, "a": [1.0, 1e21, 1e-7, "<&>"], "c": {"y": null, "x": true}})");
  EXPECT_EQ(*jsontext::Write(j, {.sortKeys = true}), R"({"a":[1,1e+21,1e-7,"\u003c\u0026\u003e"],"b":1,"c":{"x":true,"y":null}})");
  auto bad = jsontext::Write(Json{{"v", INFINITY}}, {.sortKeys = true});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What(), "json: unsupported value: +Inf");
}

}  // namespace
}  // namespace morlo::yaml
