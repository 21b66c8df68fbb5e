// What the messages look like on the wire, and what survives decoding:
// unknown fields are skipped, enumeration numbers without a name are kept.

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <gtest/gtest.h>

#include "api/channel.h"
#include "api/client.h"
#include "api/status.h"
#include "testing/api_standin.h"

namespace morlo::api {
namespace {

using namespace std::string_literals;

TEST(WireTest, RequestsCarryOnlyTheFieldsThatAreSet) {
  pb::ListApplicationsRequest noFilter;
  pb::ListApplicationsRequest emptyFilter;
  // Calling the mutable accessor is enough to make the submessage present, even though nothing in
  // it is set.
  emptyFilter.mutable_filter();
  pb::ListDeploymentsRequest byName;
  byName.mutable_filter()->set_namespace_("n");
  byName.mutable_filter()->set_name("d");
  pb::ReleaseApplicationRequest notInstantiable;
  notInstantiable.set_src_name("a");
  // Copied so that the two encodings differ only by 30 01: key 0x30 is field 6 shifted left by 3
  // with wire type 0, followed by the value 1.
  pb::ReleaseApplicationRequest instantiable = notInstantiable;
  instantiable.set_instantiable(true);
  pb::InstantiateDeploymentRequest deploy;
  deploy.set_deployment_name("d");
  deploy.set_update_strategy(pb::STABLE);

  // The cases hold references, so the messages above must outlive the array. The s suffix on the
  // literals keeps embedded zero bytes; without it "\x0a\x00" would end after one byte. Some
  // literals are split because a hex escape would swallow a following letter such as a or d.
  struct Case {
    const char* what;
    const google::protobuf::Message& message;
    std::string bytes;
  } cases[] = {
      {"no filter", noFilter, ""},
      {"empty filter is present with length 0", emptyFilter, "\x0a\x00"s},
      {"filter fields in number order", byName,
       "\x0a\x06\x0a\x01n\x12\x01"
       "d"s},
      {"false instantiable is left out", notInstantiable,
       "\x12\x01"
       "a"s},
      {"true instantiable is field 6", instantiable,
       "\x12\x01"
       "a\x30\x01"s},
      {"strategy is field 9, no field 5", deploy,
       "\x22\x01"
       "d\x48\x02"s},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message.SerializeAsString(), c.bytes) << c.what;
}

TEST(WireTest, UnknownFieldsAndUnnamedEnumNumbersSurviveACall) {
  // An application as a newer server might send it: type 5, an ingress of
  // type 9, an env variable of type 4, and fields 99 and 100 we do not know.
  // clang-format off
  std::string bytes =
      "\x0a\x02" "ns"              // namespace
      "\x12\x03" "app"             // name
      "\x18\x05"                   // type 5
      "\x52\x05" "\x12\x01" "w" "\x20\x09"  // ingress {subdomain "w", type 9}
      "\x4a\x05" "\x0a\x01" "E" "\x18\x04"  // env {name "E", type 4}
      "\x98\x06\x07"               // field 99, varint 7
      "\xa2\x06\x03" "xyz"s;       // field 100, bytes "xyz"
  // clang-format on
  pb::Application app;
  // Field numbers above 15 need a two-byte key: 99 shifted left by 3 is 792, which as a varint is
  // 98 06. The nested lengths must match their contents exactly, for instance 5 for the ingress
  // bytes 12 01 w 20 09.
  ASSERT_TRUE(app.ParseFromString(bytes));
  ASSERT_EQ(app.name(), "app");

  pb::Deployment dep;
  dep.set_namespace_("ns");
  dep.set_name("dep");
  // The cast puts in a number for which the enumeration has no name.
  dep.set_update_strategy(static_cast<pb::UpdateStrategy>(7));

  testing::ApiStandin server;
  server.AddApplication(app);
  server.AddDeployment(dep);
  auto client = NewApiClient(*Dial(server.Address(), true, Environment::Process()));

  auto apps = client->ListApplications({});
  ASSERT_TRUE(apps) << apps.error().What();
  ASSERT_EQ(apps->applications_size(), 1);
  const auto& got = apps->applications(0);
  EXPECT_EQ(got.namespace_(), "ns");
  EXPECT_EQ(got.name(), "app");
  // Compared as integers, since no enumerator stands for these numbers.
  EXPECT_EQ(static_cast<int>(got.type()), 5);
  ASSERT_EQ(got.ingress_size(), 1);
  EXPECT_EQ(got.ingress(0).subdomain(), "w");
  EXPECT_EQ(static_cast<int>(got.ingress(0).type()), 9);
  ASSERT_EQ(got.env_size(), 1);
  EXPECT_EQ(static_cast<int>(got.env(0).type()), 4);

  auto deps = client->ListDeployments({});
  ASSERT_TRUE(deps) << deps.error().What();
  ASSERT_EQ(deps->deployments_size(), 1);
  EXPECT_EQ(static_cast<int>(deps->deployments(0).update_strategy()), 7);
}

// A server that answers every call with the same bytes, whatever they are.
class RawAnswers final : public grpc::CallbackGenericService {
 public:
  // bytes_ is set before the server starts, because a call may arrive at once. Port 0 lets the
  // system choose, and BuildAndStart() fills in port_, which Address() needs.
  explicit RawAnswers(std::string bytes) : bytes_(std::move(bytes)) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterCallbackGenericService(this);
    server_ = builder.BuildAndStart();
  }
  // Shutdown waits for running calls, and it happens while bytes_ still exists for
  // CreateReactor().
  ~RawAnswers() override { server_->Shutdown(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The context with the method name is ignored, which is why one server can answer whichever
  // method is called.
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
    class Reactor final : public grpc::ServerGenericBidiReactor {
     public:
      // Both buffers are members because the read and the write go on after the function that
      // starts them has returned.
      explicit Reactor(const std::string& bytes) {
        grpc::Slice slice(bytes);
        answer_ = grpc::ByteBuffer(&slice, 1);
        StartRead(&request_);
      }
      void OnReadDone(bool) override { StartWriteAndFinish(&answer_, grpc::WriteOptions(), grpc::Status::OK); }
      // The last callback of a call; nothing else owns the reactor, so it frees itself here.
      void OnDone() override { delete this; }

     private:
      grpc::ByteBuffer request_;
      grpc::ByteBuffer answer_;
    };
    return new Reactor(bytes_);
  }

 private:
  std::string bytes_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

// An answer that does not parse fails the call with the runtime's cause.
TEST(WireTest, AnswersThatDoNotParseSayWhy) {
  const std::string prefix = "rpc error: code = Internal desc = grpc: failed to unmarshal the received message: ";
  // 0x0f is field 1 with wire type 7, which protobuf does not define. 0a 10 announces 16 bytes but
  // only 2 follow. The third answer is well-formed: a 3-byte application whose name is the single
  // byte ff, which UTF-8 never uses, so its error can name the field.
  struct Case {
    const char* what;
    std::string bytes;
    std::string err;
  } cases[] = {
      {"field 1 of wire type 7", "\x0f"s, prefix + "proto: cannot parse invalid wire-format data"},
      {"a length past the end", "\x0a\x10xy"s, prefix + "proto: cannot parse invalid wire-format data"},
      {"a name that is no UTF-8", "\x0a\x03\x12\x01\xff"s,
       prefix + "proto: field norvek.morlo.api.Application.name contains invalid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawAnswers server(c.bytes);
    auto apps = NewApiClient(*Dial(server.Address(), true, Environment::Of({})))->ListApplications({});
    ASSERT_FALSE(apps);
    EXPECT_EQ(apps.error().What(), c.err);
    // The server finished the call with OK; the code comes from the client's failed decoding.
    EXPECT_EQ(apps.error().Code(), kInternal);
  }
}

}  // namespace
}  // namespace morlo::api
