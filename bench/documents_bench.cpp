// Speed of the documents users meet most: a realistic template read and
// written back, and a long list of deployments written as YAML and JSON.
// For scale, the same YAML emitted by libyaml from recorded events.

#include <benchmark/benchmark.h>
#include <yaml.h>

#include <fstream>
#include <sstream>

#include "resources/documents.h"
#include "yaml/emitter.h"
#include "yaml/yaml.h"

namespace {

using namespace morlo;
using namespace morlo::resources;

// Every input starts as the file at MORLO_TEMPLATE, read whole by this helper. The template
// benchmarks parse or write that text directly, while the list benchmarks go through
// deploymentList, which repeats the parsed template in every item. Reading the file and building
// the list happen ahead of each timed loop, so neither is measured. BM_LibyamlEmitOnly first turns
// the YAML from yaml::WriteRecord into recorded events, then replays them, so its timed part holds
// no parsing.
std::string templateText() {
  std::ifstream in(MORLO_TEMPLATE);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Parses the template once and copies it into each of the count items, which differ only in the
// number in their name and instance label: a count of 2 gives gravelo-0 and gravelo-1.
v1alpha2::DeploymentList deploymentList(int count) {
  auto tmpl = ReadDocument<v1alpha2::ApplicationTemplate>(templateText());
  v1alpha2::DeploymentList list;
  list.typeMeta = {"DeploymentList", v1alpha2::ApiVersion(Environment::Of({}))};
  // The list has to exist before the loop pushes into it; with a count of 0 it is present but
  // empty.
  list.items.emplace();
  for (int i = 0; i < count; ++i) {
    v1alpha2::Deployment d;
    d.typeMeta = {"Deployment", v1alpha2::ApiVersion(Environment::Of({}))};
    d.metadata.name = "gravelo-" + std::to_string(i);
    d.metadata.namespace_ = "norvek-app";
    d.metadata.creationTimestamp.utc = "2023-06-22T08:09:43Z";
    d.metadata.labels = {{"app", "gravelo"}, {"instance", std::to_string(i)}};
    d.spec.tmpl = *tmpl;
    d.spec.initializeFrom.emplace();
    d.spec.initializeFrom->reference.kind = "Application";
    d.spec.initializeFrom->reference.name = "gravelo";
    d.spec.initializeFrom->updateStrategy = "Auto";
    list.items->push_back(std::move(d));
  }
  return list;
}

void BM_TemplateRoundTrip(benchmark::State& state) {
  std::string text = templateText();
  for (auto _ : state) {
    auto t = ReadDocument<v1alpha2::ApplicationTemplate>(text);
    auto out = WriteTemplate(*t);
    benchmark::DoNotOptimize(out);
  }
  // Counts the input text once per iteration and leaves the written output out: 100 iterations
  // over 2,000 bytes report 200,000 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_TemplateRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_TemplateRead(benchmark::State& state) {
  std::string text = templateText();
  for (auto _ : state) benchmark::DoNotOptimize(ReadDocument<v1alpha2::ApplicationTemplate>(text));
}
BENCHMARK(BM_TemplateRead)->Unit(benchmark::kMicrosecond);

void BM_TemplateWrite(benchmark::State& state) {
  // Parsed outside the loop, so only the writing is timed.
  auto t = *ReadDocument<v1alpha2::ApplicationTemplate>(templateText());
  for (auto _ : state) benchmark::DoNotOptimize(WriteTemplate(t));
}
BENCHMARK(BM_TemplateWrite)->Unit(benchmark::kMicrosecond);

// For scale: libyaml alone parsing the template into events.
void BM_LibyamlParseOnly(benchmark::State& state) {
  std::string text = templateText();
  for (auto _ : state) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    // libyaml keeps a pointer to this text instead of a copy, so text must outlive the parser.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    for (;;) {
      yaml_event_t ev;
      if (!yaml_parser_parse(&parser, &ev)) break;
      // The type is read before the delete, which clears the event.
      bool end = ev.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&ev);
      if (end) break;
    }
    yaml_parser_delete(&parser);
  }
}
BENCHMARK(BM_LibyamlParseOnly)->Unit(benchmark::kMicrosecond);

void BM_DeploymentListYaml(benchmark::State& state) {
  auto list = deploymentList(int(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = yaml::WriteRecord(list);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  // Size of the last output in decimal megabytes, so 12,500,000 bytes show as 12.5.
  state.counters["MB"] = double(bytes) / 1e6;
}
// The argument is the number of deployments. The fixed count of five iterations replaces the
// library's own search for a suitable run length.
BENCHMARK(BM_DeploymentListYaml)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DeploymentListJson(benchmark::State& state) {
  auto list = deploymentList(int(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = record::WriteJson(list, {.indent = 4});
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_DeploymentListJson)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// For scale: libyaml alone emitting the same document from recorded events.
struct Recorded {
  // Holds its own copy of a scalar's text, since the parser's event is freed right after
  // recording. Events other than scalars keep only their type.
  yaml_event_type_t type;
  std::string value;
  yaml_scalar_style_t style;
};

void BM_LibyamlEmitOnly(benchmark::State& state) {
  std::string text = yaml::WriteRecord(deploymentList(int(state.range(0))));
  std::vector<Recorded> events;
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  for (;;) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&parser, &ev)) break;
    Recorded r{ev.type, "", YAML_ANY_SCALAR_STYLE};
    if (ev.type == YAML_SCALAR_EVENT) {
      // Copied by length, so a zero byte inside the scalar would not cut it short.
      r.value.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
      r.style = ev.data.scalar.style;
    }
    bool end = ev.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&ev);
    // Stored before the end check so that the stream end event is recorded too; replaying it
    // closes the output.
    events.push_back(std::move(r));
    if (end) break;
  }
  yaml_parser_delete(&parser);

  for (auto _ : state) {
    std::string out;
    yaml_emitter_t em;
    yaml_emitter_initialize(&em);
    // The emitter hands over its buffer piece by piece, and the callback appends each piece to
    // out. Returning 1 reports success; 0 would make the emitter stop with a write error.
    yaml_emitter_set_output(
        &em, [](void* data, unsigned char* buf, size_t size) {
          static_cast<std::string*>(data)->append(reinterpret_cast<char*>(buf), size);
          return 1;
        },
        &out);
    // Lets printable characters outside ASCII through as they are instead of as escapes.
    yaml_emitter_set_unicode(&em, 1);
    yaml_emitter_set_width(&em, 79);
    for (const Recorded& r : events) {
      yaml_event_t ev;
      switch (r.type) {
        case YAML_STREAM_START_EVENT: yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING); break;
        case YAML_STREAM_END_EVENT: yaml_stream_end_event_initialize(&ev); break;
        // The final 1 marks the start as implicit, so no --- line is asked for.
        case YAML_DOCUMENT_START_EVENT: yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1); break;
        case YAML_DOCUMENT_END_EVENT: yaml_document_end_event_initialize(&ev, 1); break;
        case YAML_MAPPING_START_EVENT:
          // Block style is set for each mapping and sequence, whatever style the parsed text had,
          // because Recorded keeps a style for scalars only.
          yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
          break;
        case YAML_MAPPING_END_EVENT: yaml_mapping_end_event_initialize(&ev); break;
        case YAML_SEQUENCE_START_EVENT:
          yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
          break;
        case YAML_SEQUENCE_END_EVENT: yaml_sequence_end_event_initialize(&ev); break;
        default:
          // Scalars arrive here. Both implicit flags are 1 because no tag is given, and the
          // emitter rejects an untagged scalar with neither flag set. The call copies the text, so
          // the recorded value stays unchanged for the next iteration.
          yaml_scalar_event_initialize(&ev, nullptr, nullptr,
                                       reinterpret_cast<yaml_char_t*>(const_cast<char*>(r.value.data())),
                                       int(r.value.size()), 1, 1, r.style);
      }
      // The emitter takes over the event and frees it, so there is no yaml_event_delete here,
      // unlike in the parsing loops.
      yaml_emitter_emit(&em, &ev);
    }
    yaml_emitter_delete(&em);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_LibyamlEmitOnly)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
