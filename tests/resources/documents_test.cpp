/*
 * Pins how resource documents are read from YAML or JSON text and written back as canonical YAML
 * or JSON. Most cases pass text through ReadDocument, which yields a typed value or an error, and
 * then compare a field, the error text, or what WriteTemplate, yaml::WriteRecord or
 * record::WriteJson makes of the value. Many expected outputs are whole literals, so key order,
 * quoting and the members written even when unset are all part of what is checked. The tests share
 * no state, but some read sample files below MORLO_TESTDATA, which the build has to define.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "resources/documents.h"
#include "yaml/emitter.h"
#include "yaml/yaml.h"

namespace morlo::resources {
namespace {

using v1alpha2::ApplicationTemplate;

// A file that cannot be opened gives an empty string instead of a failure here, so a wrong name
// shows up later as a mismatch in the calling test.
std::string testdata(const std::string& name) {
  std::ifstream in(std::string(MORLO_TESTDATA) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// For input that must read. It uses EXPECT because gtest's ASSERT macros return without a value
// and so cannot stand in a function that returns one. After a recorded failure the caller goes on
// with an empty template.
ApplicationTemplate readTemplate(std::string_view text) {
  auto t = ReadDocument<ApplicationTemplate>(text);
  EXPECT_TRUE(t) << text << ": " << (t ? "" : t.error().What());
  return t ? *t : ApplicationTemplate{};
}

// One full round trip: the text is read into the typed template and written in canonical form. A
// failed write is recorded and gives an empty string, which no successful write here produces.
std::string rewrite(std::string_view text) {
  auto out = WriteTemplate(readTemplate(text));
  EXPECT_TRUE(out);
  return out ? *out : "";
}

TEST(ReadTemplate, EmptyTextGivesTheEmptyTemplate) {
  // Even an empty template writes prometheus with port 0 and an empty servis, which is why both
  // turn up in the other expected template texts too. A document holding only a comment counts as
  // empty.
  EXPECT_EQ(rewrite(""), "prometheus:\n  port: 0\nservis: {}\n");
  EXPECT_EQ(rewrite("# nothing\n"), "prometheus:\n  port: 0\nservis: {}\n");
}

TEST(ReadTemplate, OnlyTheFirstDocumentCounts) {
  EXPECT_EQ(readTemplate("image: a\n---\nimage: b\nreplicas: 3\n").image, "a");
}

TEST(ReadTemplate, KeysMatchRegardlessOfCaseAndUnknownKeysAreDropped) {
  EXPECT_EQ(readTemplate("Image: x\n").image, "x");
  EXPECT_EQ(readTemplate("IMAGE: x\nnoSuchKey: {a: 1}\n").image, "x");
  // Keys apply in byte order, so the lower-case spelling comes last and wins.
  EXPECT_EQ(readTemplate("image: exact\nIMAGE: other\n").image, "exact");
  // Position in the text does not decide: 'I' (0x49) sorts before 'i' (0x69), so image is applied
  // last in both orders.
  EXPECT_EQ(readTemplate("IMAGE: other\nimage: exact\n").image, "exact");
  // Unknown keys are dropped at nested levels as well: extra inside provides is gone after the
  // rewrite.
  EXPECT_EQ(rewrite("IMAGE: x\nnoSuchKey: 1\nservis: {provides: [{name: a, extra: 1}]}\n"),
            "image: x\nprometheus:\n  port: 0\nservis:\n  provides:\n  - name: a\n");
}

// A plain scalar is first resolved to its YAML value and only then turned into text, so the
// spelling can change: 1.10 becomes the number 1.1, 0x1F becomes 31 and yes becomes true. Quoting
// keeps the characters as typed, null gives empty text, and 12:30 stays text.
TEST(ReadTemplate, ScalarsWhereTextIsExpected) {
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"yes", "true"},  {"\"yes\"", "yes"}, {"8080", "8080"}, {"1.10", "1.1"},  {"0x1F", "31"},
      {"off", "false"}, {"1e3", "1000"},    {"007", "7"},     {"~", ""},        {"'007'", "007"},
      {".inf", ".inf"}, {"1e10", "1e+10"},  {"0.1", "0.1"},   {"12:30", "12:30"},
  };
  for (const auto& c : cases) {
    // The value is pasted in raw, so quotes inside a case are YAML quotes and decide whether the
    // scalar is resolved.
    ApplicationTemplate t = readTemplate(std::string("env:\n- name: X\n  value: ") + c.value + "\n");
    // ASSERT, because the next line indexes env[0].
    ASSERT_EQ(t.env.size(), 1u) << c.value;
    EXPECT_EQ(t.env[0].value, c.want) << c.value;
  }
  // Map values and list elements too.
  ApplicationTemplate t = readTemplate("nodeSelector: {gpu: yes}\ningress: [{name: a, cnames: [1.10]}]\n");
  EXPECT_EQ(t.nodeSelector.at("gpu"), "true");
  EXPECT_EQ(t.ingress.at(0).cnames.at(0), "1.1");
}

// Conversion goes only from scalar to text: a quoted "3" is not accepted for an int32. Numbers
// must also be whole and fit, and 3000000000 is above the int32 limit of 2147483647. The message
// names the type that holds the field, followed by the key path from the root, as in
// Provider.servis.provides.ssl.
TEST(ReadTemplate, WrongKindsFail) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"replicas: \"3\"\n",
       "error unmarshaling JSON: while decoding JSON: json: cannot unmarshal string into field "
       "ApplicationTemplate.replicas of type int32"},
      {"replicas: 1.5\n", "cannot unmarshal number 1.5 into field ApplicationTemplate.replicas of type int32"},
      {"replicas: 3000000000\n", "cannot unmarshal number 3000000000 into field ApplicationTemplate.replicas"},
      {"env: {name: x}\n", "cannot unmarshal object into field ApplicationTemplate.env of type array"},
      {"env: [{name: [a]}]\n", "cannot unmarshal array into field EnvVar.env.name of type string"},
      {"servis: {provides: [{name: a, ssl: \"true\"}]}\n",
       "cannot unmarshal string into field Provider.servis.provides.ssl of type bool"},
      {"- a\n- b\n", "json: cannot unmarshal array into value of type ApplicationTemplate"},
      {"just text\n", "json: cannot unmarshal string into value of type ApplicationTemplate"},
      {"resources: {limits: {cpu: 1x}}\n", "error unmarshaling JSON: while decoding JSON: quantities must match"},
      {"livenessProbe: {httpGet: {port: 1.5}}\n", "cannot unmarshal number 1.5"},
  };
  for (const auto& c : cases) {
    auto t = ReadDocument<ApplicationTemplate>(c.text);
    ASSERT_FALSE(t) << c.text;
    // The wanted text may sit anywhere in the message, since some cases give only its middle part.
    EXPECT_NE(t.error().What().find(c.want), std::string::npos) << c.text << ": " << t.error().What();
    // rfind with position 0 can match only at the start, so this is a prefix test. It shows that
    // the failure came from decoding, after the YAML had been converted.
    EXPECT_EQ(t.error().What().rfind("error unmarshaling JSON: while decoding JSON: ", 0), 0u) << t.error().What();
  }
}

// These inputs fail one stage earlier than wrong kinds do, while YAML is turned into JSON, and
// their prefix says so. A null key has no JSON counterpart, and a lone 0x80 byte is not valid
// UTF-8.
TEST(ReadTemplate, BadYamlFails) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"image: [a\n", "error converting YAML to JSON: yaml: line "},
      {"~: x\n", "error converting YAML to JSON: Unsupported map key of type: <nil>, key: <nil>, value: \"x\""},
      {"image: \x80\n", "error converting YAML to JSON: yaml: "},
  };
  for (const auto& c : cases) {
    auto t = ReadDocument<ApplicationTemplate>(c.text);
    ASSERT_FALSE(t) << c.text;
    // Only the start is compared, which leaves the line number and the parser's own wording free.
    EXPECT_EQ(t.error().What().rfind(c.want, 0), 0u) << t.error().What();
  }
}

// Some members are written even when unset, each with the empty form of its kind: "" for text,
// null for an absent list and {} for an absent map or object. A list given as [] must stay
// distinct from an absent one.
TEST(WriteTemplateTest, AlwaysWrittenMembers) {
  EXPECT_EQ(rewrite("auth: [{name: kc}]\nvolumes: [{name: data}]\n"),
            "auth:\n"
            "- accessType: \"\"\n"
            "  clientProtocol: \"\"\n"
            "  name: kc\n"
            "  roles: null\n"
            "  scopes: {}\n"
            "  validRedirectURIs: null\n"
            "prometheus:\n"
            "  port: 0\n"
            "servis: {}\n"
            "volumes:\n"
            "- mountPath: \"\"\n"
            "  name: data\n"
            "  resources: {}\n");
  // Present but empty lists stay lists.
  EXPECT_NE(rewrite("auth: [{name: kc, roles: []}]\n").find("  roles: []\n"), std::string::npos);
}

// An unquoted 1e3 is a YAML number, so it reaches the quantity as 1000 and is written 1k, whereas
// the text "1e3" parsed directly as a quantity keeps its exponent. The cpu limit of 1000m becomes
// 1 and needs quotes, or it would read back as a number.
TEST(WriteTemplateTest, QuantitiesAreCanonical) {
  EXPECT_EQ(rewrite("resources: {requests: {cpu: 0.5, memory: 1024Mi}, limits: {cpu: \"1000m\", memory: 1e3}}\n"),
            "prometheus:\n  port: 0\nresources:\n  limits:\n    cpu: \"1\"\n    memory: 1k\n"
            "  requests:\n    cpu: 500m\n    memory: 1Gi\nservis: {}\n");
}

TEST(WriteTemplateTest, KeysAsSpelled) {
  std::string out = rewrite(
      "ingress: [{name: w, subdomain: s, grpc-web: [{port: 1}], grpc: [{port: 2}]}]\n"
      "servis: {provides: [{name: p, webingress: w, ssl: false}]}\n"
      "sidecar: [{name: s, template: t}]\n");
  // The keys come out sorted, with grpc before grpc-web although the input has them the other way
  // round. The false ssl flag is left out.
  EXPECT_EQ(out,
            "ingress:\n"
            "- grpc:\n"
            "  - port: 2\n"
            "  grpc-web:\n"
            "  - port: 1\n"
            "  name: w\n"
            "  subdomain: s\n"
            "prometheus:\n"
            "  port: 0\n"
            "servis:\n"
            "  provides:\n"
            "  - name: p\n"
            "    webingress: w\n"
            "sidecar:\n"
            "- name: s\n"
            "  template: t\n");
}

TEST(WriteTemplateTest, RealisticTemplateNormalisesAndIsStable) {
  std::string first = rewrite(testdata("template.yaml"));
  // The canonical sample has to change together with any deliberate change to the writer's output.
  EXPECT_EQ(first, testdata("template.canonical.yaml"));
  // Canonical text is a fixed point, so rewriting a template that was already written changes
  // nothing.
  EXPECT_EQ(rewrite(first), first);
  // JSON text reads the same.
  auto json = ConvertToJson(testdata("template.yaml"));
  ASSERT_TRUE(json);
  // JSON goes through the same reader as YAML and must end in the same canonical text, whatever
  // key order or spelling the conversion gave it.
  EXPECT_EQ(rewrite(*json), first);
}

// An explicit zero or false in these members survives: terminationGracePeriodSeconds: 0 and
// optional: false are both written back, unlike ssl: false in a provider. Unset members mostly
// vanish, but divisor appears as "0" and the grpc service as null.
TEST(WriteTemplateTest, KubernetesMembersKeepTheirKeys) {
  std::string out = rewrite(
      "livenessProbe:\n"
      "  grpc: {port: 9090}\n"
      "  exec: {command: [a]}\n"
      "  terminationGracePeriodSeconds: 0\n"
      "  unknown: 1\n"
      "env:\n"
      "- name: A\n"
      "  valueFrom:\n"
      "    resourceFieldRef: {resource: limits.cpu}\n"
      "    configMapKeyRef: {name: cm, key: k, optional: false}\n"
      "volumes:\n"
      "- name: v\n"
      "  mountPath: /v\n"
      "  selector:\n"
      "    matchExpressions: [{key: tier, operator: In, values: [db]}]\n"
      "tolerations: [{operator: Exists, tolerationSeconds: 30}]\n");
  EXPECT_EQ(out,
            "env:\n"
            "- name: A\n"
            "  valueFrom:\n"
            "    configMapKeyRef:\n"
            "      key: k\n"
            "      name: cm\n"
            "      optional: false\n"
            "    resourceFieldRef:\n"
            "      divisor: \"0\"\n"
            "      resource: limits.cpu\n"
            "livenessProbe:\n"
            "  exec:\n"
            "    command:\n"
            "    - a\n"
            "  grpc:\n"
            "    port: 9090\n"
            "    service: null\n"
            "  terminationGracePeriodSeconds: 0\n"
            "prometheus:\n"
            "  port: 0\n"
            "servis: {}\n"
            "tolerations:\n"
            "- operator: Exists\n"
            "  tolerationSeconds: 30\n"
            "volumes:\n"
            "- mountPath: /v\n"
            "  name: v\n"
            "  resources: {}\n"
            "  selector:\n"
            "    matchExpressions:\n"
            "    - key: tier\n"
            "      operator: In\n"
            "      values:\n"
            "      - db\n");
}

TEST(Resources, DeploymentWithInitializeFromAndStatus) {
  auto d = ReadDocument<v1alpha2::Deployment>(
      "apiVersion: morlo.norvek.io/v1alpha2\n"
      "kind: Deployment\n"
      "metadata:\n"
      "  name: pellam\n"
      "  namespace: norvek-app\n"
      "  creationTimestamp: \"2023-06-22T10:09:43+02:00\"\n"
      "  labels: {team: a}\n"
      "  ownerReferences: [{apiVersion: v1, kind: X, name: own, uid: u, controller: true}]\n"
      "  managedFields: [{manager: m, fieldsType: FieldsV1, fieldsV1: {f:spec: {}}}]\n"
      "spec:\n"
      "  image: img\n"
      "  initializeFrom:\n"
      "    kind: Application\n"
      "    name: static\n"
      "    namespace: norvek\n"
      "    updateStrategy: Auto\n"
      "    update: true\n"
      "    patch: {replicas: 1}\n"
      "status:\n"
      "  stale: true\n");
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(d) << d.error().What();
  EXPECT_EQ(d->metadata.name, "pellam");
  // Template members stand directly under spec in the text but land in spec.tmpl. In the same way
  // the name under initializeFrom lands in its reference.
  EXPECT_EQ(d->spec.tmpl.image, "img");
  ASSERT_TRUE(d->spec.initializeFrom);
  EXPECT_EQ(d->spec.initializeFrom->reference.name, "static");
  EXPECT_TRUE(d->status.stale);
  // The time is normalised to UTC, so 10:09:43+02:00 is written as 08:09:43Z. The patch is written
  // as a template in its own right and therefore gains prometheus and servis, although the input
  // set only replicas.
  EXPECT_EQ(yaml::WriteRecord(*d),
            "apiVersion: morlo.norvek.io/v1alpha2\n"
            "kind: Deployment\n"
            "metadata:\n"
            "  creationTimestamp: \"2023-06-22T08:09:43Z\"\n"
            "  labels:\n"
            "    team: a\n"
            "  managedFields:\n"
            "  - fieldsType: FieldsV1\n"
            "    fieldsV1:\n"
            "      f:spec: {}\n"
            "    manager: m\n"
            "  name: pellam\n"
            "  namespace: norvek-app\n"
            "  ownerReferences:\n"
            "  - apiVersion: v1\n"
            "    controller: true\n"
            "    kind: X\n"
            "    name: own\n"
            "    uid: u\n"
            "spec:\n"
            "  image: img\n"
            "  initializeFrom:\n"
            "    kind: Application\n"
            "    name: static\n"
            "    namespace: norvek\n"
            "    patch:\n"
            "      prometheus:\n"
            "        port: 0\n"
            "      replicas: 1\n"
            "      servis: {}\n"
            "    update: true\n"
            "    updateStrategy: Auto\n"
            "  prometheus:\n"
            "    port: 0\n"
            "  servis: {}\n"
            "status:\n"
            "  stale: true\n");
}

TEST(Resources, EmptyApplicationAndNamespace) {
  auto app = ReadDocument<v1alpha2::Application>("");
  ASSERT_TRUE(app);
  // An empty kind and apiVersion are left out, while a missing creation time is written as null.
  // This writer does not sort keys: servis precedes prometheus here and follows it in YAML.
  EXPECT_EQ(record::WriteJson(*app),
            R"({"metadata":{"creationTimestamp":null},"spec":{"servis":{},"prometheus":{"port":0}},"status":{}})");
  auto ns = ReadDocument<k8s::Namespace>(
      R"({"apiVersion":"v1","kind":"Namespace","metadata":{"name":"norvek-app","annotations":{"a":"b"}},)"
      R"("spec":{"finalizers":["kubernetes"]},"status":{"phase":"Active","conditions":[{"type":"T","status":"True"}]}})");
  ASSERT_TRUE(ns) << ns.error().What();
  // Output order does not follow the input: apiVersion came first there and kind comes first here.
  // A condition without lastTransitionTime gets a null one.
  EXPECT_EQ(record::WriteJson(*ns),
            R"({"kind":"Namespace","apiVersion":"v1","metadata":{"name":"norvek-app","creationTimestamp":null,)"
            R"("annotations":{"a":"b"}},"spec":{"finalizers":["kubernetes"]},"status":{"phase":"Active",)"
            R"("conditions":[{"type":"T","status":"True","lastTransitionTime":null}]}})");
  // Text that is not a timestamp is an error and does not fall back to null.
  auto bad = ReadDocument<k8s::Namespace>("metadata: {creationTimestamp: yesterday}\n");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().What().find("as RFC 3339"), std::string::npos);
}

TEST(Resources, ListsWriteItemsAlways) {
  v1alpha2::DeploymentList list;
  // The API version is computed from an environment; built from an empty set, it comes out as
  // morlo.norvek.io/v1alpha2.
  list.typeMeta = {"DeploymentList", v1alpha2::ApiVersion(Environment::Of({}))};
  EXPECT_EQ(record::WriteJson(list), R"({"kind":"DeploymentList","apiVersion":"morlo.norvek.io/v1alpha2","items":null})");
  // The items member is optional: unset writes null, while present but empty writes [].
  list.items.emplace();
  EXPECT_EQ(record::WriteJson(list), R"({"kind":"DeploymentList","apiVersion":"morlo.norvek.io/v1alpha2","items":[]})");

  k8s::List any{{"List", "v1"}, {}, std::nullopt};
  EXPECT_EQ(record::WriteJson(any, {.indent = 4}), "{\n    \"kind\": \"List\",\n    \"apiVersion\": \"v1\",\n    \"metadata\": {},\n    \"items\": null\n}");
  // Items of this list are raw JSON values and are written as they stand, including the null time
  // and the empty spec and status.
  any.items.emplace().push_back(
      Json{{"kind", "Namespace"}, {"apiVersion", "v1"}, {"metadata", {{"creationTimestamp", nullptr}}}, {"spec", Json::object()}, {"status", Json::object()}});
  EXPECT_EQ(yaml::WriteRecord(any),
            "apiVersion: v1\nitems:\n- apiVersion: v1\n  kind: Namespace\n  metadata:\n    creationTimestamp: null\n"
            "  spec: {}\n  status: {}\nkind: List\nmetadata: {}\n");
}

// The YAML and JSON writers agree: the JSON text read back and written as
// YAML is the YAML written straight from the document.
TEST(Writers, YamlAndJsonAgree) {
  // The labels are chosen to be awkward: a10 and a9 order differently by bytes than by number, and
  // "1" is text that looks like a number. Both writing paths have to agree on order and quoting.
  auto d = ReadDocument<v1alpha2::Deployment>(
      "kind: Deployment\nmetadata: {name: x, labels: {b: \"1\", a10: x, a9: y}, managedFields: [{fieldsV1: {f:b: {}, f:a: {.: {}}}}]}\n"
      "spec: {initializeFrom: {name: app, patch: {image: i}}}\nstatus: {stale: true}\n");
  ASSERT_TRUE(d) << d.error().What();
  auto t = ReadDocument<ApplicationTemplate>(testdata("template.yaml"));
  ASSERT_TRUE(t);
  // Borrows env and resources from the sample so that the comparison covers more kinds of members.
  d->spec.tmpl.env = t->env;
  d->spec.tmpl.resources = t->resources;
  auto viaJson = [](const std::string& text) { return yaml::Write(*jsontext::Read<Json>(text)); };
  // The JSON writer keeps its own member order, so the two are compared only after both have
  // become YAML text.
  EXPECT_EQ(yaml::WriteRecord(*d), viaJson(record::WriteJson(*d, {.indent = 4})));
  EXPECT_EQ(yaml::WriteRecord(*t), viaJson(record::WriteJson(*t)));
  // Indentation may change whitespace only, so the parsed values are compared.
  EXPECT_EQ(*jsontext::Read<Json>(record::WriteJson(*d, {.indent = 4})), *jsontext::Read<Json>(record::WriteJson(*d)));
  k8s::Namespace ns;
  EXPECT_EQ(record::WriteJson(ns, {.indent = 4}), "{\n    \"metadata\": {\n        \"creationTimestamp\": null\n    },\n    \"spec\": {},\n    \"status\": {}\n}");
  // The characters <, > and & and the line separator U+2028 are written as escapes. The expected
  // text is a raw string, so its backslashes are literal.
  EXPECT_EQ(record::WriteJson(Json{{"s", "<&>\u2028"}}), R"({"s":"\u003c\u0026\u003e\u2028"})");
}

TEST(ConvertToJsonTest, CompactSortedUntyped) {
  auto j = ConvertToJson("spec:\n  value: yes\n  port: 8080\n  ratio: 1.10\nkind: X\napiVersion: v\n");
  ASSERT_TRUE(j);
  // No resource type is involved, so scalars keep their YAML kinds: yes becomes a boolean and 1.10
  // the number 1.1.
  EXPECT_EQ(*j, R"({"apiVersion":"v","kind":"X","spec":{"port":8080,"ratio":1.1,"value":true}})");
  EXPECT_EQ(*ConvertToJson(""), "null");
  auto bad = ConvertToJson("a: [\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What().rfind("error converting YAML to JSON: yaml: line ", 0), 0u);
  // Infinity is valid YAML but JSON has no number for it, so the conversion fails. Where text is
  // expected, the same scalar reads as ".inf".
  auto inf = ConvertToJson("a: .inf\n");
  ASSERT_FALSE(inf);
  EXPECT_EQ(inf.error().What(), "error converting YAML to JSON: json: unsupported value: +Inf");
}

}  // namespace
}  // namespace morlo::resources
