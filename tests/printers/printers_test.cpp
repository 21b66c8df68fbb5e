#include <gtest/gtest.h>

#include <sstream>

#include "printers/printers.h"
#include "yaml/yaml.h"

namespace morlo::printers {
namespace {

std::string print(const ResourcePrinter& printer, const Object& object) {
  std::ostringstream out;
  auto r = printer(object, out);
  EXPECT_TRUE(r) << (r ? "" : r.error().What());
  return out.str();
}

ItemList listOf(std::vector<Json> items, std::string apiVersion = "g/v1") {
  auto shared = std::make_shared<std::vector<Json>>(std::move(items));
  return ItemList{apiVersion, shared->size(), [shared](size_t i) -> Result<Item> { return ItemOf((*shared)[i]); }};
}

Json doc(const std::string& name, Json extra = Json::object()) {
  Json d = {{"kind", "Thing"}, {"apiVersion", "g/v1"}, {"metadata", {{"name", name}}}};
  for (auto& [k, v] : extra.items()) d[k] = v;
  return d;
}

TEST(TablePrinter, ElasticColumns) {
  Table t{{{"Name", "string"}, {"x", "string"}, {"Update Strategy", "string"}}, {}};
  t.rows = {{"a", "", "STABLE"}, {"longer-name", "ünï", "x"}};
  EXPECT_EQ(print(NewTablePrinter(std::chrono::system_clock::now), t),
            "NAME          X     UPDATE STRATEGY\n"
            "a                   STABLE\n"
            "longer-name   ünï   x\n");
  EXPECT_EQ(print(NewTablePrinter(std::chrono::system_clock::now), Table{t.columns, {}}), "");
}

TEST(TablePrinter, CellsNeverBreakTheColumns) {
  Table t{{{"a", "string"}, {"b", "string"}}, {}};
  t.rows = {{"two\nlines", "x"}, {"tab\there", "y"}, {"esc\x1b[2Jz\r", "z"}, {"c1\xc2\x9b", "w"},
            {"gpj.\u202Eexe", "v"}, {"\u2066rtl\u2069", "u"}};
  EXPECT_EQ(print(NewTablePrinter(std::chrono::system_clock::now), t),
            "A                 B\n"
            "two...            x\n"
            "tab^Ihere         y\n"
            "esc^[[2Jz^M       z\n"
            "c1\\u009b          w\n"
            "gpj.\\u202eexe     v\n"
            "\\u2066rtl\\u2069   u\n");
}

TEST(TablePrinter, NameAndAgeForDocuments) {
  auto fixed = std::chrono::system_clock::from_time_t(1800000000);  // 2027-01-15T08:00:00Z
  auto table = NewTablePrinter([fixed] { return fixed; });
  Json old = doc("old", {{"metadata", {{"name", "old"}, {"creationTimestamp", "2027-01-15T07:58:30Z"}}}});
  EXPECT_EQ(print(table, listOf({old, doc("new")})),
            "NAME   AGE\n"
            "old    90s\n"
            "new    <unknown>\n");
  EXPECT_EQ(print(table, ItemOf(old)), "NAME   AGE\nold    90s\n");
  EXPECT_EQ(print(table, listOf({})), "NAME   AGE\n");
}

// Creation times past the ends of a 32-bit time_t (2038 and 2106), as 32-bit
// Windows has one, age as any other.
TEST(TablePrinter, AgesPast32BitSeconds) {
  struct Case {
    const char* created;
    int64_t now;
    const char* age;
  } cases[] = {
      {"2038-01-19T03:14:08Z", (int64_t{1} << 31) + 90, "90s"},
      {"2038-01-19T03:14:07Z", (int64_t{1} << 31) + 86400 * 3, "3d"},
      {"2106-02-07T06:28:16Z", (int64_t{1} << 32) + 3600 * 5, "5h"},
      {"2038-01-19T03:14:08Z", (int64_t{1} << 32), "68y"},
  };
  for (const auto& c : cases) {
    std::chrono::system_clock::time_point now{std::chrono::seconds(c.now)};
    auto table = NewTablePrinter([now] { return now; });
    Json item = doc("x", {{"metadata", {{"name", "x"}, {"creationTimestamp", c.created}}}});
    EXPECT_EQ(print(table, ItemOf(item)), std::string("NAME   AGE\nx      ") + c.age + "\n") << c.created;
  }
}

// An age is held as Go holds durations, in 64 bits of nanoseconds: beyond
// their 292 years it stops, as time.Since stops, where the clock's own
// arithmetic would overflow. Within them it is counted to the nanosecond.
TEST(TablePrinter, AgesStopWhereDurationsEnd) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const auto fixed = std::chrono::system_clock::time_point(seconds(1800000000) + nanoseconds(500000000));
  auto table = NewTablePrinter([fixed] { return fixed; });
  const std::pair<const char*, const char*> cases[] = {
      {"2400-01-01T00:00:00Z", "<invalid>"}, {"9999-12-31T23:59:59Z", "<invalid>"},
      {"2027-01-15T08:00:02Z", "0s"},        {"2027-01-15T08:00:03Z", "<invalid>"},
      {"2027-01-15T07:59:59Z", "1s"},        {"1970-01-01T00:00:00Z", "57y"},
  };
  for (const auto& [created, age] : cases) {
    Json item = doc("x", {{"metadata", {{"name", "x"}, {"creationTimestamp", created}}}});
    EXPECT_EQ(print(table, ItemOf(item)), std::string("NAME   AGE\nx      ") + age + "\n") << created;
  }
}

TEST(TablePrinter, HumanDuration) {
  using std::chrono::seconds;
  struct Case {
    long long s;
    const char* want;
  } cases[] = {
      {-5, "<invalid>"},  {-1, "0s"},          {0, "0s"},          {119, "119s"},
      {120, "2m"},        {125, "2m5s"},       {600, "10m"},       {3 * 3600 - 1, "179m"},
      {3 * 3600, "3h"},   {7 * 3600 + 60, "7h1m"}, {47 * 3600, "47h"}, {50 * 3600, "2d2h"},
      {8 * 86400, "8d"},  {800 * 86400, "2y70d"}, {3000 * 86400, "8y"},
  };
  for (const auto& c : cases) EXPECT_EQ(HumanDuration(seconds(c.s)), c.want) << c.s;
}

TEST(JSONPrinter, ItemAndLists) {
  Json d = doc("a<b>&c", {{"spec", {{"n", 1.5}, {"list", Json::array()}, {"empty", Json::object()}}}});
  EXPECT_EQ(print(NewJSONPrinter(), ItemOf(d)),
            "{\n"
            "    \"kind\": \"Thing\",\n"
            "    \"apiVersion\": \"g/v1\",\n"
            "    \"metadata\": {\n"
            "        \"name\": \"a\\u003cb\\u003e\\u0026c\"\n"
            "    },\n"
            "    \"spec\": {\n"
            "        \"n\": 1.5,\n"
            "        \"list\": [],\n"
            "        \"empty\": {}\n"
            "    }\n"
            "}\n");
  EXPECT_EQ(print(NewJSONPrinter(), listOf({})),
            "{\n    \"kind\": \"List\",\n    \"apiVersion\": \"g/v1\",\n    \"metadata\": {},\n    \"items\": null\n}\n");
  EXPECT_EQ(print(NewJSONPrinter(), listOf({doc("a"), doc("b")})),
            "{\n"
            "    \"kind\": \"List\",\n"
            "    \"apiVersion\": \"g/v1\",\n"
            "    \"metadata\": {},\n"
            "    \"items\": [\n"
            "        {\n"
            "            \"kind\": \"Thing\",\n"
            "            \"apiVersion\": \"g/v1\",\n"
            "            \"metadata\": {\n"
            "                \"name\": \"a\"\n"
            "            }\n"
            "        },\n"
            "        {\n"
            "            \"kind\": \"Thing\",\n"
            "            \"apiVersion\": \"g/v1\",\n"
            "            \"metadata\": {\n"
            "                \"name\": \"b\"\n"
            "            }\n"
            "        }\n"
            "    ]\n"
            "}\n");
}

TEST(YAMLPrinter, StreamedListEqualsTheWholeDocument) {
  std::string longText;
  for (int i = 0; i < 30; ++i) longText += "word" + std::to_string(i) + " ";
  std::vector<Json> items = {
      doc("a", {{"spec", {{"long", longText}, {"multi", "line one\nline two\n"}, {"n", "007"}}}}),
      doc("b", {{"spec", {{"list", {{{"x", 1}}, {{"y", true}}}}, {"empty", Json::array()}}}}),
      doc("c"),
  };
  Json whole = {{"kind", "List"}, {"apiVersion", "g/v1"}, {"metadata", Json::object()}, {"items", items}};
  EXPECT_EQ(print(NewYAMLPrinter(), listOf(items)), yaml::Write(whole));
  Json empty = {{"apiVersion", "g/v1"}, {"items", nullptr}, {"kind", "List"}, {"metadata", Json::object()}};
  EXPECT_EQ(print(NewYAMLPrinter(), listOf({})), yaml::Write(empty));
  EXPECT_EQ(print(NewYAMLPrinter(), ItemOf(items[2])), "apiVersion: g/v1\nkind: Thing\nmetadata:\n  name: c\n");
}

TEST(Printers, LongListsKeepTheirOrderAndFirstError) {
  std::vector<Json> items;
  for (int i = 0; i < 1000; ++i) items.push_back(doc("item-" + std::to_string(i), {{"spec", {{"i", i}}}}));
  Json whole = {{"kind", "List"}, {"apiVersion", "g/v1"}, {"metadata", Json::object()}, {"items", items}};
  EXPECT_EQ(print(NewYAMLPrinter(), listOf(items)), yaml::Write(whole));
  EXPECT_EQ(print(NewJSONPrinter(), listOf(items)), whole.dump(4) + "\n");
  auto failing = ItemList{"g/v1", 1000, [](size_t i) -> Result<Item> {
                            if (i == 900 || i == 700) return Fail("bad item " + std::to_string(i));
                            return ItemOf(doc("ok"));
                          }};
  std::ostringstream out;
  auto r = NewYAMLPrinter()(failing, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "bad item 700");
  EXPECT_EQ(out.str(), "");
}

TEST(Printers, FailuresPrintNothing) {
  auto failing = ItemList{"g/v1", 3, [](size_t i) -> Result<Item> {
                            if (i == 2) return Fail("error unmarshaling JSON: bad");
                            return ItemOf(doc("ok"));
                          }};
  for (const auto& printer : {NewJSONPrinter(), NewYAMLPrinter(), NewTablePrinter(std::chrono::system_clock::now)}) {
    std::ostringstream out;
    auto r = printer(failing, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().What(), "error unmarshaling JSON: bad");
    EXPECT_EQ(out.str(), "");
  }
  std::ostringstream out;
  EXPECT_FALSE(NewJSONPrinter()(ItemOf(Json{{"metadata", Json::object()}}), out));
  EXPECT_FALSE(NewYAMLPrinter()(ItemOf(Json{{"kind", ""}}), out));
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace morlo::printers
