/*
 * Feeds YAML text to ToJson and ToJsonStream and compares the JSON that comes out: first single
 * scalars, then whole documents, then input that must be refused. Cases that should succeed mostly
 * go through read(), while error cases call ToJson directly because they need the error text. The
 * JSON type keeps insertion order, so dump() shows key order as well as values, and several tests
 * rely on that. The last test checks ScalarText on its own, without any YAML text.
 */
#include <gtest/gtest.h>

#include "yaml/yaml.h"

namespace morlo::yaml {
namespace {

using Json = nlohmann::ordered_json;

// Uses EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
// function that returns Json. After a failure the caller gets null and the test goes on, already
// marked as failed.
Json read(std::string_view text) {
  auto j = ToJson(text);
  EXPECT_TRUE(j.has_value()) << text << ": " << (j ? "" : j.error().What());
  return j ? *j : Json();
}

// How one plain or quoted scalar reads, as the value of key v.
TEST(ReadScalars, Yaml11Typing) {
  // The near misses matter as much as the hits. "007" is octal 7, but "08" is no octal number and
  // falls through to the float 8.0. "yEs" is not one of the accepted spellings and stays text, and
  // "1:20" is not taken as a base 60 number. "99999999999999999999" is too big for 64 bits and
  // becomes the float 1e20.
  struct Case {
    const char* text;
    Json want;
  } cases[] = {
      {"yes", true},       {"Yes", true},         {"YES", true},       {"y", true},
      {"Y", true},         {"on", true},          {"ON", true},        {"True", true},
      {"no", false},       {"N", false},          {"off", false},      {"Off", false},
      {"FALSE", false},    {"yEs", "yEs"},        {"nO", "nO"},        {"Ok", "Ok"},
      {"~", nullptr},      {"null", nullptr},     {"NULL", nullptr},   {"", nullptr},
      {"nil", "nil"},      {"8080", 8080},        {"-1", -1},          {"+1", 1},
      {"007", 7},          {"0x1F", 31},          {"0X1f", 31},        {"0o17", 15},
      {"0b101", 5},        {"-0b11", -3},         {"1_000", 1000},     {"0_7", 7},
      {"0x_1", 1},         {"08", 8.0},           {"1.10", 1.1},       {"1e3", 1000.0},
      {".5", 0.5},         {"-.5", -0.5},         {"1.", 1.0},         {"1:20", "1:20"},
      {"0x", "0x"},        {"0xG", "0xG"},        {"1e", "1e"},        {"123e4567", "123e4567"},
      {"2024-03-05", "2024-03-05"},               {"1.2.3", "1.2.3"},  {"\"yes\"", "yes"},
      {"'123'", "123"},    {"\"\"", ""},          {"!!str 12", "12"},  {"!!float 1", 1.0},
      {"!!int \"7\"", 7},  {"<<", "<<"},          {".Nan", ".Nan"},
      {"18446744073709551615", Json(uint64_t(18446744073709551615ull))},
      {"-9223372036854775808", Json(int64_t(INT64_MIN))},
      {"99999999999999999999", 1e20},
  };
  for (const auto& c : cases) {
    // The text is set in as a mapping value, so the empty case becomes a key with nothing after
    // it, which reads as null.
    Json got = read(std::string("v: ") + c.text);
    EXPECT_EQ(got["v"], c.want) << c.text;
    // The JSON library compares numbers by value across types, so 8 equals 8.0. Only the type
    // check tells an integer from a float, or the unsigned 18446744073709551615 from a signed
    // number.
    EXPECT_EQ(got["v"].type(), c.want.type()) << c.text;
  }
}

TEST(ReadScalars, InfinitiesAndNaN) {
  for (const char* text : {".inf", ".Inf", ".INF", "+.inf"}) EXPECT_EQ(read(std::string("v: ") + text)["v"], INFINITY);
  EXPECT_EQ(read("v: -.INF")["v"], -INFINITY);
  // NaN is unequal even to itself, so EXPECT_EQ would fail on a right result. Only these three
  // spellings count; ".Nan" stays text in the table above.
  for (const char* text : {".nan", ".NaN", ".NAN"}) EXPECT_TRUE(std::isnan(read(std::string("v: ") + text)["v"].get<double>()));
}

// A failed read also gives null, but it cannot pass unnoticed here, since read() records the
// failure itself.
TEST(ReadDocuments, EmptyTextAndOnlyCommentsReadAsNull) {
  EXPECT_EQ(read(""), nullptr);
  EXPECT_EQ(read("# nothing here\n"), nullptr);
}

TEST(ReadDocuments, KeysKeepFileOrderAndLastValueWins) {
  // The second a replaces the value 2 with 4 in place, so a stays between b and c and does not
  // move to the end.
  Json j = read("b: 1\na: 2\nc: 3\na: 4\n");
  EXPECT_EQ(j.dump(), R"({"b":1,"a":4,"c":3})");
}

// Big mappings find repeated keys another way than small ones; the rule is
// the same, merges included, wherever the repeats stand.
TEST(ReadDocuments, BigMappingsKeepFirstPlaceAndLastValue) {
  auto key = [](int i) {
    std::string k = "k";
    k += std::to_string(i);
    return k;
  };
  std::string text = "b: &b {k3: 200, m1: 1}\nbig:\n";
  // Assigning through operator[] on an ordered object appends a new key and overwrites a known one
  // where it stands. That is the very rule under test, so the expected value can be built by plain
  // assignments.
  Json want = Json::object();
  for (int i = 0; i < 40; ++i) {
    text += "  ";
    text += key(i);
    text += ": ";
    text += std::to_string(i);
    text += "\n";
    want[key(i)] = i;
  }
  // k3 goes from 3 to 100 and ends as 300, still in fourth place; the 200 from the merge never
  // shows. m1 is first seen here, so it lands after k39, and its own value 2 beats the merged 1.
  text += "  k3: 100\n  k30: 101\n  k0: 102\n  <<: *b\n  k3: 300\n  m1: 2\n  k39: 103\n";
  want["k3"] = 300;
  want["k30"] = 101;
  want["k0"] = 102;
  want["m1"] = 2;
  want["k39"] = 103;
  EXPECT_EQ(read(text)["big"].dump(), want.dump());

  // Without a merge, repeats are settled at the end.
  text.clear();
  want = Json::object();
  // 1000 entries share 700 keys, so k0 to k299 come twice and the rest once. For example, k5 is
  // first 5 and then 705, and keeps sixth place.
  for (int i = 0; i < 1000; ++i) {
    text += key(i % 700);
    text += ": ";
    text += std::to_string(i);
    text += "\n";
    want[key(i % 700)] = i;
  }
  EXPECT_EQ(read(text).dump(), want.dump());
}

TEST(ReadDocuments, NonTextKeysBecomeText) {
  // Keys are typed like values before they become text, so 0x10 turns into "16", 1.10 into "1.1"
  // and no into "false".
  Json j = read("1: a\n1.5: b\ntrue: c\n0x10: d\n1.10: e\n.inf: f\nno: g\n");
  EXPECT_EQ(j.dump(), R"({"1":"a","1.5":"b","true":"c","16":"d","1.1":"e",".inf":"f","false":"g"})");
}

TEST(ReadDocuments, OnlyTheFirstDocumentIsRead) {
  // The second document is left out without an error.
  EXPECT_EQ(read("a: 1\n---\nb: 2\n").dump(), R"({"a":1})");
}

TEST(ReadDocuments, StreamByPosition) {
  // Two separators in a row enclose an empty document. It is kept as null, so that an index in the
  // result matches the position in the stream.
  auto docs = ToJsonStream("a: 1\n---\n---\n- x\n");
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 3u);
  EXPECT_EQ((*docs)[1], nullptr);
  EXPECT_EQ((*docs)[2].dump(), R"(["x"])");
  // A stream with only comments holds no documents at all, whereas ToJson gives null for such
  // text.
  auto none = ToJsonStream("# only a comment\n");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ReadDocuments, RawScalarsKeepTheirText) {
  // Raw scalars skip the typing of booleans and numbers, so 1.10 keeps its zero. An empty value
  // and a plain null still become null, and quotes are still taken off.
  auto j = ToJson("a: yes\nb: 1.10\nc: 007\nd:\ne: null\nf: 'x'\n", ReadOptions{.raw_scalars = true});
  ASSERT_TRUE(j);
  EXPECT_EQ(j->dump(), R"({"a":"yes","b":"1.10","c":"007","d":null,"e":null,"f":"x"})");
}

TEST(ReadDocuments, AnchorsAliasesAndMerges) {
  Json j = read(
      "base: &b {x: 1, q: 2}\n"
      "other: &o {z: 3, x: 9}\n"
      "one:\n  <<: *b\n  q: 5\n"
      "before:\n  q: 5\n  <<: *b\n"
      "many:\n  <<: [*b, *o]\n"
      "copy: *b\n"
      "quoted:\n  \"<<\": 1\n");
  // The merge stands first, so x and q take their places from it; the mapping's own q then changes
  // 2 to 5 in place.
  EXPECT_EQ(j["one"].dump(), R"({"x":1,"q":5})");
  // A merge only adds missing keys, even when it comes after them: q stays 5 and x is appended.
  EXPECT_EQ(j["before"].dump(), R"({"q":5,"x":1})");
  // In a list of merges the earlier mapping wins, so x is 1 from the first and not 9 from the
  // second, which only adds z.
  EXPECT_EQ(j["many"].dump(), R"({"x":1,"q":2,"z":3})");
  EXPECT_EQ(j["copy"].dump(), R"({"x":1,"q":2})");
  // y and n are booleans in YAML 1.1, also as keys.
  EXPECT_EQ(read("y: 1\nn: 2\n").dump(), R"({"true":1,"false":2})");
  // Quoting takes the merge meaning away from "<<". Unquoted, the value 1 would be refused, as the
  // error table below shows.
  EXPECT_EQ(j["quoted"].dump(), R"({"<<":1})");
}

TEST(ReadDocuments, JsonTextIsYaml) {
  EXPECT_EQ(read(R"({"a": [1, 2.5, "x", true, null], "b": {}})").dump(),
            R"({"a":[1,2.5,"x",true,null],"b":{}})");
}

TEST(ReadErrors, ClearErrorsForBadInput) {
  struct Case {
    // A std::string and not a C string, because one case contains a zero byte. That case passes
    // its length of 4, as the text would otherwise end before the zero.
    std::string text;
    std::string want;
  } cases[] = {
      {"a: b: c\n", "yaml: line 1: mapping values are not allowed in this context"},
      {"a: [1, 2\n", "yaml: line "},
      {"a: *nope\n", "yaml: line 1: unknown anchor 'nope' referenced"},
      {"~: x\n", "Unsupported map key of type: <nil>, key: <nil>, value: \"x\""},
      {"? [1, 2]\n: x\n", "yaml: line 1: invalid map key: []interface {}{1, 2}"},
      {"a:\n  <<: 1\n", "map merge requires map or sequence of maps as the value"},
      {"v: !!int abc\n", "cannot decode !!str `abc` as a !!int"},
      {std::string("a: \x00", 4), "yaml: "},
      {"a: \xff\xfe\x41\n", "yaml: "},
      {"a: \xc3\x28\n", "invalid"},
      {"\t- x\n", "yaml: "},
  };
  for (const auto& c : cases) {
    auto j = ToJson(c.text);
    ASSERT_FALSE(j.has_value()) << c.text;
    // The expected text only has to occur somewhere in the message, so short entries such as
    // "yaml: " leave the rest of the wording open.
    EXPECT_NE(j.error().What().find(c.want), std::string::npos) << c.text << " -> " << j.error().What();
  }
}

// Bytes the reader refuses are reported as the Kubernetes tools' reader
// reports them: without a line, wherever they stand.
TEST(ReadErrors, ReaderErrorsNameNoLine) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {std::string("a: \x00", 4), "yaml: control characters are not allowed"},
      {"a: b\nc: d\ne: \x01\n", "yaml: control characters are not allowed"},
      {"a: \x1b[2J\n", "yaml: control characters are not allowed"},
      {"a: \xff\n", "yaml: invalid leading UTF-8 octet"},
      {"a: b\nc: d\ne: \xfe\n", "yaml: invalid leading UTF-8 octet"},
      {"a: \xc3\x28\n", "yaml: invalid trailing UTF-8 octet"},
  };
  for (const auto& c : cases) {
    auto j = ToJson(c.text);
    ASSERT_FALSE(j.has_value()) << c.text;
    // Compared in full, so a line number in the message would fail the test even where the bad
    // byte stands on the third line.
    EXPECT_EQ(j.error().What(), c.want) << c.text;
    auto stream = ToJsonStream(c.text);
    ASSERT_FALSE(stream.has_value()) << c.text;
    EXPECT_EQ(stream.error().What(), c.want) << c.text;
  }
}

TEST(ReadErrors, DeepNestingIsRefused) {
  std::string deep(100000, '[');
  auto j = ToJson(deep);
  ASSERT_FALSE(j);
  // The brackets are never closed either, so the message is checked to make sure that depth is the
  // reason for the refusal.
  EXPECT_NE(j.error().What().find("nesting deeper than 1000 levels"), std::string::npos);
  // 500 levels, properly closed, stay under the limit of 1000 and must still read.
  std::string ok = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(ToJson(ok));
}

TEST(ReadErrors, AliasBombIsRefused) {
  std::string bomb = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  std::string prev = "a";
  // Each line refers nine times to the one before. The first holds 9 strings, the second 81, and
  // the ninth would expand to 9^9, about 387 million, from a few hundred bytes of text.
  for (char c = 'b'; c <= 'i'; ++c) {
    std::string name(1, c);
    bomb += name + ": &" + name + " [";
    for (int i = 0; i < 9; ++i) bomb += (i ? ",*" : "*") + prev;
    bomb += "]\n";
    prev = name;
  }
  auto j = ToJson(bomb);
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().What(), "yaml: document contains excessive aliasing");
  // Ordinary reuse of anchors is fine.
  EXPECT_TRUE(ToJson("a: &a {x: 1}\nb: *a\nc: *a\nd: [*a, *a, *a]\n"));
}

TEST(ScalarTextTest, TextFormsOfScalars) {
  EXPECT_EQ(ScalarText(Json(true)), "true");
  EXPECT_EQ(ScalarText(Json(8080)), "8080");
  EXPECT_EQ(ScalarText(Json(1.1)), "1.1");
  EXPECT_EQ(ScalarText(Json(1e3)), "1000");
  // The sum is 0.30000000000000004 as a double, so the text form rounds and does not give every
  // digit needed to restore the value.
  EXPECT_EQ(ScalarText(Json(0.1 + 0.2)), "0.3");
  EXPECT_EQ(ScalarText(Json(INFINITY)), ".inf");
  EXPECT_EQ(ScalarText(Json("x")), "x");
  // Null and containers have no text form. They give nullopt, which callers can tell apart from an
  // empty string.
  EXPECT_EQ(ScalarText(Json(nullptr)), std::nullopt);
  EXPECT_EQ(ScalarText(Json::object()), std::nullopt);
}

}  // namespace
}  // namespace morlo::yaml
