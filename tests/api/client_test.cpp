// The client handle against the API stand-in over plaintext: every method,
// status texts and the per-call metadata hook.

#include "api/client.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/channel.h"
#include "api/status.h"
#include "testing/api_sample.h"
#include "testing/api_standin.h"

namespace morlo::api {
namespace {

using testing::ApiStandin;
using testing::everyMethod;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::AddSampleState(server); }

  std::unique_ptr<ApiClient> connect(MetadataHook hook = nullptr) {
    return NewApiClient(*Dial(server.Address(), true, Environment::Process()), std::move(hook));
  }

  ApiStandin server;
};

TEST_F(ClientTest, EveryMethodReachesItsPathAndSucceeds) {
  auto client = connect();
  for (const auto& m : everyMethod()) {
    // Without this the record would still hold the previous methods' calls, and calls[0] would be
    // the wrong one.
    server.ClearCalls();
    auto result = m.call(*client);
    ASSERT_TRUE(result) << m.method << ": " << result.error().What();
    auto calls = server.Calls();
    ASSERT_EQ(calls.size(), 1u) << m.method;
    EXPECT_EQ(calls[0].method, m.method);
    EXPECT_FALSE(calls[0].hasAuthorization) << m.method;
  }
}

TEST_F(ClientTest, AnyMethodFailsWithTheServersStatusText) {
  auto client = connect();
  for (const auto& m : everyMethod()) {
    // Code 7 is PermissionDenied among the gRPC codes. The method name in the message ties each
    // error to its own call.
    server.FailMethod(m.method, {7, "no access to " + m.method});
    auto result = m.call(*client);
    ASSERT_FALSE(result) << m.method;
    EXPECT_EQ(result.error().What(), "rpc error: code = PermissionDenied desc = no access to " + m.method);
    EXPECT_EQ(result.error().Code(), kPermissionDenied);
  }
  // Nothing changed: every refused mutation left the state alone.
  EXPECT_EQ(server.Applications().size(), 3u);
  // These counts are those of the sample state from SetUp().
  EXPECT_EQ(server.Deployments().size(), 2u);
}

TEST_F(ClientTest, CodesWithoutANamePrintAsNumbers) {
  // 20 lies outside the named range 0 to 16, so the text falls back to the number while Code()
  // still returns it unchanged.
  server.FailMethod("ListNamespaces", {20, "odd"});
  auto result = connect()->ListNamespaces({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().What(), "rpc error: code = Code(20) desc = odd");
  EXPECT_EQ(result.error().Code(), 20);
}

TEST_F(ClientTest, ServerMessagesReachTheTextWithControlsEscaped) {
  server.FailMethod("ListNamespaces", {9, "gone\x1b]0;pwned\x07\r\nnext \xe2\x80\xae"});
  auto result = connect()->ListNamespaces({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().What(), "rpc error: code = FailedPrecondition desc = gone^[]0;pwned^G^M^Jnext \\u202e");
}

TEST_F(ClientTest, HookHeadersGoOutOnEveryCall) {
  // The count goes into the token, so a hook result reused for the second call would show up as
  // "Bearer token-1" twice.
  int asked = 0;
  auto client = connect([&]() -> Result<Metadata> {
    ++asked;
    return Metadata{{"authorization", "Bearer token-" + std::to_string(asked)}};
  });
  ASSERT_TRUE(client->ListNamespaces({}));
  ASSERT_TRUE(client->ListApplications({}));
  auto calls = server.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(calls[0].hasAuthorization);
  EXPECT_EQ(calls[0].authorization, "Bearer token-1");
  EXPECT_EQ(calls[1].authorization, "Bearer token-2");
}

TEST_F(ClientTest, FailingHookFailsTheCallUnauthenticatedAndSendsNothing) {
  auto client = connect([]() -> Result<Metadata> { return Fail("login aborted by the user"); });
  for (const auto& m : everyMethod()) {
    auto result = m.call(*client);
    ASSERT_FALSE(result) << m.method;
    EXPECT_EQ(result.error().What(),
              "rpc error: code = Unauthenticated desc = transport: per-RPC creds failed due to error: "
              "login aborted by the user");
    EXPECT_EQ(result.error().Code(), kUnauthenticated);
    // Stops the test here on a missing cause, as the next line dereferences it.
    ASSERT_NE(result.error().Cause(), nullptr);
    EXPECT_EQ(result.error().Cause()->What(), "login aborted by the user");
  }
  // The record was not cleared in the loop, so this covers every method at once: the hook's error
  // ends a call before it reaches the server.
  EXPECT_TRUE(server.Calls().empty());
}

TEST_F(ClientTest, HeadersGRpcCannotSendFailTheCallInsteadOfTheProcess) {
  struct Case {
    Metadata headers;
    std::string error;  // empty: the call goes out
  } cases[] = {
      {{{"Authorization", "Bearer t"}}, ""},  // names go out lower-cased
      {{{"trace-bin", "\x01\xff"}}, ""},      // binary headers carry any octet
      {{{"authorization", "Bearer a\nb"}},
       "rpc error: code = Internal desc = header key \"authorization\" contains value with non-printable ASCII "
       "characters"},
      {{{"authorization", "Bearer \xc3\xa9"}},
       "rpc error: code = Internal desc = header key \"authorization\" contains value with non-printable ASCII "
       "characters"},
      {{{"x y", "v"}},
       "rpc error: code = Internal desc = header key \"x y\" contains illegal characters not in [0-9a-z-_.]"},
  };
  for (const auto& c : cases) {
    // Two cases do reach the server; their recorded calls would break the emptiness check of the
    // refused ones.
    server.ClearCalls();
    auto client = connect([&]() -> Result<Metadata> { return c.headers; });
    auto result = client->ListNamespaces({});
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().What();
      ASSERT_EQ(server.Calls().size(), 1u);
      // Only the first case has the capitalised name. The server finding its value under
      // authorization shows that the lower-casing took place.
      if (c.headers[0].first == "Authorization") {
        EXPECT_EQ(server.Calls()[0].authorization, "Bearer t");
      }
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().What(), c.error);
      EXPECT_TRUE(server.Calls().empty());
    }
  }
}

TEST_F(ClientTest, ServerRefusingTheTokenIsAnOrdinaryStatus) {
  ApiStandin guarded({.authorize = [](const std::string& authorization) {
    if (authorization == "Bearer good") return testing::ApiStatus{};
    return testing::ApiStatus{kUnauthenticated, "invalid token"};
  }});
  // Here the hook succeeds and the server refuses, so the text lacks the "per-RPC creds failed"
  // wording of a failing hook, though the code is the same.
  auto bad = NewApiClient(*Dial(guarded.Address(), true, Environment::Process()), []() -> Result<Metadata> {
    return Metadata{{"authorization", "Bearer bad"}};
  });
  auto r = bad->ListApplications({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "rpc error: code = Unauthenticated desc = invalid token");
  auto good = NewApiClient(*Dial(guarded.Address(), true, Environment::Process()), []() -> Result<Metadata> {
    return Metadata{{"authorization", "Bearer good"}};
  });
  EXPECT_TRUE(good->ListApplications({}));
}

TEST(StatusTest, CanonicalCodeNames) {
  const char* names[] = {"OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
                         "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
                         "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
                         "DataLoss", "Unauthenticated"};
  // The array is indexed by code, so its order is the numbering: names[5] is NotFound, names[16]
  // Unauthenticated.
  for (int code = 0; code <= 16; ++code) EXPECT_EQ(CodeName(code), names[code]);
  EXPECT_EQ(CodeName(17), "Code(17)");
  EXPECT_EQ(CodeName(-1), "Code(-1)");
  Error e = StatusError(kNotFound, "application ns1/app1 not found");
  EXPECT_EQ(e.What(), "rpc error: code = NotFound desc = application ns1/app1 not found");
  EXPECT_EQ(e.Code(), kNotFound);
}

}  // namespace
}  // namespace morlo::api
