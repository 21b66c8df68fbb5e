// The one record decoder: the rules every caller shares, and what the
// caller's Rules change.
#include "record/record.h"
#include "record/record_writer.h"

#include <gtest/gtest.h>

namespace morlo {
namespace {

struct Inner {
  int32_t port = 0;
};

struct Outer {
  std::string name;
  bool on = false;
  int64_t size = 0;
  std::vector<Inner> inner;
  std::optional<std::string> note;
  std::map<std::string, std::string> labels;
};

// For the writer: omission rules, an inlined record, keys sorted apart from table order.
struct Base {
  std::string kind;
  std::string zeta;
};

struct Written {
  std::string b;
  Base base;
  std::vector<std::string> list;
  std::vector<std::string> nullList;
  nlohmann::json claims;
  std::optional<Inner> inner;
  std::map<std::string, int64_t> counts;
  record::Box<Written> next;
};

}  // namespace
}  // namespace morlo

MORLO_RECORD(morlo::Inner, "test.Inner", Field{"port", &T::port});
MORLO_RECORD(morlo::Base, "test.Base", Field{"kind", &T::kind}, Field{"zeta", &T::zeta, Omit::Empty});
MORLO_RECORD(morlo::Written, "test.Written", Field{"b", &T::b, Omit::Empty}, Inline{&T::base},
             Field{"list", &T::list}, Field{"nullList", &T::nullList, Omit::Null},
             Field{"claims", &T::claims, Omit::Never, "map[string]interface {}"},
             Field{"inner", &T::inner, Omit::Empty}, Field{"counts", &T::counts, Omit::Empty},
             Field{"next", &T::next, Omit::Empty});
MORLO_RECORD(morlo::Outer, "test.Outer", Field{"name", &T::name}, Field{"on", &T::on}, Field{"size", &T::size},
             Field{"inner", &T::inner}, Field{"note", &T::note}, Field{"labels", &T::labels});

namespace morlo {
namespace {

using Json = nlohmann::json;

Outer decodeLenient(std::string_view text, std::string* problem = nullptr) {
  Outer out;
  auto r = record::DecodeJsonText(text, out);
  if (problem) *problem = r ? "" : r.error().What();
  return out;
}

TEST(Record, SharedRules) {
  // Exact names win over names differing in case; of two case variants the
  // one last in byte order applies.
  EXPECT_EQ(decodeLenient(R"({"NAME":"a","name":"b"})").name, "b");
  EXPECT_EQ(decodeLenient(R"({"Name":"a","NAME":"b"})").name, "a");
  // Unknown members are dropped; null leaves text alone and resets optionals.
  Outer o = decodeLenient(R"({"x":1,"name":null,"note":"n","inner":[{"port":1},{"PORT":2}]})");
  EXPECT_EQ(o.name, "");
  EXPECT_EQ(o.note, "n");
  ASSERT_EQ(o.inner.size(), 2u);
  EXPECT_EQ(o.inner[1].port, 2);
  EXPECT_FALSE(decodeLenient(R"({"note":null})").note.has_value());
  // A member of the wrong type is skipped, the rest still decoded, the first problem reported.
  std::string problem;
  o = decodeLenient(R"({"name":5,"on":true,"size":"big","labels":{"a":"b"}})", &problem);
  EXPECT_EQ(problem, "json: cannot unmarshal number into Go struct field Outer.name of type string");
  EXPECT_TRUE(o.on);
  EXPECT_EQ(o.labels.at("a"), "b");
}

TEST(Record, GoWording) {
  struct Case {
    std::string text, problem;
  } cases[] = {
      {R"([1])", "json: cannot unmarshal array into Go value of type test.Outer"},
      {R"({"inner":[{"port":3000000000}]})",
       "json: cannot unmarshal number 3000000000 into Go struct field Inner.inner.port of type int32"},
      {R"({"inner":[{"port":1.5}]})", "json: cannot unmarshal number 1.5 into Go struct field Inner.inner.port of type int32"},
      {R"({"inner":{"port":1}})", "json: cannot unmarshal object into Go struct field Outer.inner of type array"},
      {R"({"on":"yes"})", "json: cannot unmarshal string into Go struct field Outer.on of type bool"},
      {R"({"inner":[1]})", "json: cannot unmarshal number into Go struct field Outer.inner of type test.Inner"},
  };
  for (const auto& c : cases) {
    std::string problem;
    decodeLenient(c.text, &problem);
    EXPECT_EQ(problem, c.problem) << c.text;
  }
}

std::optional<std::string> anyText(const Json& j) { return j.dump(); }

Error everyProblem(const std::vector<record::Problem>& problems) {
  std::string text;
  for (const auto& p : problems) {
    for (const auto& step : p.path) {
      if (step.key.empty()) {
        text += '[';
        text += std::to_string(step.index);
        text += ']';
      } else {
        text += '/';
        text += step.key;
      }
    }
    text += ";";
  }
  return Error(text);
}

TEST(Record, CallerRules) {
  record::Rules<Json> rules{
      .scalarText = anyText, .wholeFloatsAsIntegers = true, .loneValueAsList = true, .report = everyProblem};
  auto o = record::Decode<Outer>(Json::parse(R"({"name":12,"size":1e3,"inner":{"port":2.0}})"), rules);
  ASSERT_TRUE(o) << o.error().What();
  EXPECT_EQ(o->name, "12");
  EXPECT_EQ(o->size, 1000);
  ASSERT_EQ(o->inner.size(), 1u);
  EXPECT_EQ(o->inner[0].port, 2);
  EXPECT_TRUE(record::Decode<Outer>(Json::parse(R"({"inner":{}})"), rules)->inner.empty());

  // Every problem is kept with its place, up to a bound.
  auto bad = record::Decode<Outer>(Json::parse(R"({"inner":[{"port":"a"},{"port":[]}],"on":3})"), rules);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What(), "/inner[0]/port;/inner[1]/port;/on;");
  Json many = Json::array();
  for (int i = 0; i < 1000; ++i) many.push_back({{"port", "x"}});
  auto capped = record::Decode<Outer>(Json{{"inner", many}}, rules);
  ASSERT_FALSE(capped);
  std::string text = capped.error().What();
  EXPECT_EQ(std::count(text.begin(), text.end(), ';'), static_cast<long>(record::Decoder<Json>::kMaxProblems));
}

// Keys in table order, or in the sink's order with inlined fields among
// the others; Omit::Empty leaves a field out, Omit::Null writes null.
TEST(Record, PathText) {
  using record::PathForm;
  using record::Step;
  struct Case {
    std::vector<Step> path;
    std::string members, places;
  } cases[] = {
      {{}, "", ""},
      {{{"spec"}, {"replicas"}}, ".spec.replicas", "spec.replicas"},
      {{{"endpoints"}, {{}, 0}, {"name"}}, ".endpoints.name", "endpoints[0].name"},
      {{{{}, 2}, {{}, 10}, {"a"}}, ".a", "[2][10].a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record::PathText(c.path, PathForm::Members), c.members) << c.places;
    EXPECT_EQ(record::PathText(c.path, PathForm::Places), c.places) << c.places;
  }
}

TEST(RecordWriter, OrderAndOmission) {
  Written w;
  EXPECT_EQ(record::WriteJson(w), R"({"kind":"","list":[],"nullList":null,"claims":null})");
  w.claims = nlohmann::json::array();  // declared a map: only an object is written
  EXPECT_EQ(record::WriteJson(w), R"({"kind":"","list":[],"nullList":null,"claims":null})");
  w.b = "b";
  w.base = {"k", "z"};
  w.list = {"x"};
  w.nullList = {"y"};
  w.claims = {{"n", 1}};
  w.inner = Inner{0};
  w.counts = {{"b", 2}, {"a", 1}};
  EXPECT_EQ(record::WriteJson(w),
            R"({"b":"b","kind":"k","zeta":"z","list":["x"],"nullList":["y"],"claims":{"n":1},"inner":{"port":0},)"
            R"("counts":{"a":1,"b":2}})");
  // Sorted: the inlined "kind" and "zeta" take their places among the others,
  // empty fields still left out.
  w.b.clear();
  EXPECT_EQ(record::WriteJson(w, {.sortKeys = true}),
            R"({"claims":{"n":1},"counts":{"a":1,"b":2},"inner":{"port":0},"kind":"k","list":["x"],)"
            R"("nullList":["y"],"zeta":"z"})");
  // A sink with another order gets its own sorting, also on the same thread.
  struct Reversed : jsontext::Writer {
    using jsontext::Writer::Writer;
    KeyLess KeyOrder() const override {
      return [](std::string_view a, std::string_view b) { return a > b; };
    }
  };
  std::string out;
  Reversed reversed(out);
  record::Write(reversed, w.base);
  EXPECT_EQ(out, R"({"zeta":"z","kind":"k"})");
  EXPECT_EQ(record::WriteJson(w.base, {.sortKeys = true}), R"({"kind":"k","zeta":"z"})");
}

// Exact keys: a name differing in case is unknown, and the first problem
// is that of the first field in table order, not in byte order.
TEST(Record, ExactKeys) {
  static const record::Rules<Json> rules{
      .exactKeys = true, .report = [](const std::vector<record::Problem>& problems) {
        return Error(std::string(problems.front().path.front().key));
      }};
  Outer o;
  ASSERT_TRUE(record::DecodeInto(Json::parse(R"({"NAME":"a","size":3})"), o, rules));
  EXPECT_EQ(o.name, "");
  EXPECT_EQ(o.size, 3);
  auto r = record::DecodeInto(Json::parse(R"({"labels":1,"inner":1,"on":1})"), o, rules);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "on");
}

// What the writer writes, the decoder reads back the same.
TEST(RecordWriter, RoundTrip) {
  Outer o;
  o.name = "n\u00e9\"";
  o.on = true;
  o.size = -5;
  o.inner = {{1}, {2}};
  o.note = "x";
  o.labels = {{"a", "b"}};
  std::string text = record::WriteJson(o);
  Outer back;
  ASSERT_TRUE(record::DecodeJsonText(text, back));
  EXPECT_EQ(record::WriteJson(back), text);
  EXPECT_EQ(back.name, o.name);
  EXPECT_EQ(back.inner.size(), 2u);
  EXPECT_EQ(back.labels, o.labels);
}

// A tree given up to the decoder is taken apart as it is decoded, with
// the same result and the same problems as decoding a tree that is kept.
TEST(Record, ConsumingDecodeMatchesCopying) {
  const std::string texts[] = {
      R"({"b":"x","Kind":"k","zeta":"z","list":["a","b"],"claims":{"c":[1,{"d":"e"}]},"inner":{"port":7},)"
      R"("counts":{"a":1},"next":{"kind":"inner","next":{"b":"deepest"}}})",
      R"({"b":1,"list":"x","inner":{"port":"p"},"counts":{"a":"b"},"next":{"list":[1,"y"]}})",
  };
  static const record::Rules<Json> rules{.report = [](const std::vector<record::Problem>& problems) {
    std::string text;
    for (const auto& p : problems) text += p.got + " for " + std::string(p.want) + ";";
    return Error(text);
  }};
  for (const auto& text : texts) {
    Json kept = Json::parse(text);
    auto copied = record::Decode<Written>(kept, rules);
    auto consumed = record::Decode<Written>(Json::parse(text), rules);
    ASSERT_EQ(copied.has_value(), consumed.has_value()) << text;
    if (!copied) {
      EXPECT_EQ(consumed.error().What(), copied.error().What());
      continue;
    }
    EXPECT_EQ(kept, Json::parse(text)) << "a kept tree is left as it was";
    EXPECT_EQ(record::WriteJson(*consumed), record::WriteJson(*copied));
    EXPECT_NE(record::WriteJson(*consumed).find("deepest"), std::string::npos);
    // A boxed member copies as a value.
    Written copy = *consumed;
    copy.next->b = "changed";
    EXPECT_EQ(consumed->next->b, "");
  }
}

}  // namespace
}  // namespace morlo
