#include "testing/api_standin.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>

#include "norvek/morlo/api/api.grpc.pb.h"

namespace morlo::testing {

namespace {

// An empty filter field matches every value.
bool matches(const std::string& filter, const std::string& value) { return filter.empty() || filter == value; }

bool matches(const pb::Application& f, const pb::Application& a) {
  return matches(f.namespace_(), a.namespace_()) && matches(f.name(), a.name()) &&
         matches(f.repository(), a.repository()) && matches(f.branch(), a.branch()) && matches(f.image(), a.image());
}

bool matches(const pb::Deployment& f, const pb::Deployment& d) {
  return matches(f.namespace_(), d.namespace_()) && matches(f.name(), d.name()) &&
         matches(f.app_namespace(), d.app_namespace()) && matches(f.app_name(), d.app_name()) &&
         matches(f.image(), d.image());
}

bool matches(const pb::Namespace& f, const pb::Namespace& n) {
  return matches(f.name(), n.name()) && matches(f.org_id(), n.org_id()) && matches(f.level(), n.level()) &&
         matches(f.gitlab_group(), n.gitlab_group());
}

using Key = std::pair<std::string, std::string>;  // namespace, name

std::string path(const Key& key) { return key.first + "/" + key.second; }

grpc::Status status(grpc::StatusCode code, const std::string& message) { return grpc::Status(code, message); }
grpc::Status notFound(const std::string& what, const Key& key) {
  return status(grpc::NOT_FOUND, what + " " + path(key) + " not found");
}

// The image name of a reference, without its tag.
std::string imageName(const std::string& image) {
  auto colon = image.rfind(':');
  auto slash = image.rfind('/');
  if (colon == std::string::npos || (slash != std::string::npos && colon < slash)) return image;
  return image.substr(0, colon);
}

bool followsBuilds(const pb::Deployment& d) {
  if (d.update_strategy() == pb::ABSENT) return d.auto_update();
  return d.update_strategy() == pb::AUTO;
}

}  // namespace

struct ApiStandin::Impl final : pb::Api::Service {
  ApiStandinOptions options;
  std::unique_ptr<grpc::Server> server;
  int port = 0;

  mutable std::mutex mu;
  std::map<std::string, pb::Namespace> namespaces;
  std::map<Key, pb::Application> applications;
  std::map<Key, pb::Deployment> deployments;
  std::vector<pb::PushBranchRequest> pushes;
  std::map<std::string, ApiStatus> failures;
  std::vector<ApiCall> calls;
  int builds = 0;

  // Records the call, then answers with the injected failure, the
  // authorization check's refusal or the handler's result. One call at a time.
  template <class Request, class Handler>
  grpc::Status serve(const char* method, grpc::ServerContext* context, const Request* request, Handler handler) {
    ApiCall call;
    call.method = method;
    const auto& metadata = context->client_metadata();
    if (auto it = metadata.find("authorization"); it != metadata.end()) {
      call.hasAuthorization = true;
      call.authorization.assign(it->second.data(), it->second.size());
    }
    if constexpr (requires { request->has_filter(); }) call.hasFilter = request->has_filter();
    call.request = request->SerializeAsString();

    std::lock_guard lock(mu);
    calls.push_back(call);
    if (auto it = failures.find(method); it != failures.end()) {
      return status(static_cast<grpc::StatusCode>(it->second.code), it->second.message);
    }
    if (options.authorize) {
      ApiStatus verdict = options.authorize(call.authorization);
      if (verdict.code != 0) return status(static_cast<grpc::StatusCode>(verdict.code), verdict.message);
    }
    return handler();
  }

  void refresh(pb::Application& app) {
    if (options.applicationResource) app.set_resource(options.applicationResource(app));
  }
  void refresh(pb::Deployment& d) {
    if (options.deploymentResource) d.set_resource(options.deploymentResource(d));
  }

  grpc::Status requireNamespace(const std::string& name) {
    if (namespaces.count(name)) return grpc::Status::OK;
    return status(grpc::NOT_FOUND, "namespace " + name + " not found");
  }

  grpc::Status PushBranch(grpc::ServerContext* ctx, const pb::PushBranchRequest* r, pb::Response* out) override {
    return serve("PushBranch", ctx, r, [&] {
      std::vector<pb::Application*> tracking;
      for (auto& [key, app] : applications) {
        if (app.type() == pb::Application::BRANCH && app.repository() == r->repository() &&
            app.branch() == r->branch()) {
          tracking.push_back(&app);
        }
      }
      if (tracking.empty()) {
        return status(grpc::NOT_FOUND, "no application tracks branch " + r->branch() + " of " + r->repository());
      }
      pushes.push_back(*r);
      std::string tag = r->commit() + "-" + std::to_string(++builds);
      for (auto* app : tracking) {
        std::string name = app->image().empty() ? r->repository() : imageName(app->image());
        app->set_image(name + ":" + tag);
        refresh(*app);
        for (auto& [key, d] : deployments) {
          if (d.app_namespace() == app->namespace_() && d.app_name() == app->name() && followsBuilds(d)) {
            d.set_image(app->image());
            refresh(d);
          }
        }
      }
      out->set_ok(true);
      return grpc::Status::OK;
    });
  }

  grpc::Status ListApplications(grpc::ServerContext* ctx, const pb::ListApplicationsRequest* r,
                                pb::ApplicationList* out) override {
    return serve("ListApplications", ctx, r, [&] {
      for (const auto& [key, app] : applications) {
        if (matches(r->filter(), app)) *out->add_applications() = app;
      }
      return grpc::Status::OK;
    });
  }

  grpc::Status ListDeployments(grpc::ServerContext* ctx, const pb::ListDeploymentsRequest* r,
                               pb::DeploymentList* out) override {
    return serve("ListDeployments", ctx, r, [&] {
      for (const auto& [key, d] : deployments) {
        if (matches(r->filter(), d)) *out->add_deployments() = d;
      }
      return grpc::Status::OK;
    });
  }

  grpc::Status ListNamespaces(grpc::ServerContext* ctx, const pb::ListNamespacesRequest* r,
                              pb::NamespaceList* out) override {
    return serve("ListNamespaces", ctx, r, [&] {
      for (const auto& [name, ns] : namespaces) {
        if (matches(r->filter(), ns)) *out->add_namespaces() = ns;
      }
      return grpc::Status::OK;
    });
  }

  grpc::Status RegisterApplication(grpc::ServerContext* ctx, const pb::RegisterApplicationRequest* r,
                                   pb::Response* out) override {
    return serve("RegisterApplication", ctx, r, [&] {
      Key key{r->namespace_(), r->name()};
      if (auto s = requireNamespace(key.first); !s.ok()) return s;
      if (applications.count(key)) return status(grpc::ALREADY_EXISTS, "application " + path(key) + " already exists");
      pb::Application app;
      app.set_namespace_(key.first);
      app.set_name(key.second);
      app.set_type(pb::Application::BRANCH);
      app.set_repository(r->repository());
      app.set_branch(r->branch());
      refresh(app);
      applications[key] = std::move(app);
      out->set_ok(true);
      return grpc::Status::OK;
    });
  }

  grpc::Status UnregisterApplication(grpc::ServerContext* ctx, const pb::UnregisterApplicationRequest* r,
                                     pb::Response* out) override {
    return serve("UnregisterApplication", ctx, r, [&] {
      Key key{r->namespace_(), r->name()};
      if (!applications.erase(key)) return notFound("application", key);
      out->set_ok(true);
      return grpc::Status::OK;
    });
  }

  grpc::Status ReleaseApplication(grpc::ServerContext* ctx, const pb::ReleaseApplicationRequest* r,
                                  pb::Response* out) override {
    return serve("ReleaseApplication", ctx, r, [&] {
      Key src{r->src_namespace(), r->src_name()};
      Key dst{r->dst_namespace(), r->dst_name()};
      auto it = applications.find(src);
      if (it == applications.end()) return notFound("application", src);
      if (auto s = requireNamespace(dst.first); !s.ok()) return s;
      if (applications.count(dst)) return status(grpc::ALREADY_EXISTS, "application " + path(dst) + " already exists");
      pb::Application release = it->second;
      release.set_namespace_(dst.first);
      release.set_name(dst.second);
      release.set_type(pb::Application::RELEASE);
      release.clear_branch();
      release.set_instantiable(r->instantiable());
      refresh(release);
      applications[dst] = std::move(release);
      out->set_ok(true);
      return grpc::Status::OK;
    });
  }

  // Creates the deployment, or applies the request to the one of that name.
  grpc::Status InstantiateDeployment(grpc::ServerContext* ctx, const pb::InstantiateDeploymentRequest* r,
                                     pb::Response* out) override {
    return serve("InstantiateDeployment", ctx, r, [&] {
      Key appKey{r->app_namespace(), r->app_name()};
      Key key{r->deployment_namespace(), r->deployment_name()};
      auto app = applications.find(appKey);
      if (app == applications.end()) return notFound("application", appKey);
      if (auto s = requireNamespace(key.first); !s.ok()) return s;
      pb::Deployment& d = deployments[key];
      d.set_namespace_(key.first);
      d.set_name(key.second);
      d.set_app_namespace(appKey.first);
      d.set_app_name(appKey.second);
      d.set_auto_update(r->auto_update());
      d.set_image(app->second.image());
      *d.mutable_env() = r->env_patch();
      *d.mutable_ingress() = r->ingress_patch();
      d.set_app_patch(r->app_patch());
      d.set_update_strategy(r->update_strategy());
      refresh(d);
      out->set_ok(true);
      return grpc::Status::OK;
    });
  }

  // Brings the deployment to its application's current build.
  grpc::Status UpdateDeployment(grpc::ServerContext* ctx, const pb::UpdateDeploymentRequest* r,
                                pb::Response* out) override {
    return serve("UpdateDeployment", ctx, r, [&] {
      Key key{r->namespace_(), r->name()};
      auto it = deployments.find(key);
      if (it == deployments.end()) return notFound("deployment", key);
      Key appKey{it->second.app_namespace(), it->second.app_name()};
      auto app = applications.find(appKey);
      if (app == applications.end()) return notFound("application", appKey);
      it->second.set_image(app->second.image());
      refresh(it->second);
      out->set_ok(true);
      return grpc::Status::OK;
    });
  }

  grpc::Status DeleteDeployment(grpc::ServerContext* ctx, const pb::DeleteDeploymentRequest* r,
                                pb::Response* out) override {
    return serve("DeleteDeployment", ctx, r, [&] {
      Key key{r->namespace_(), r->name()};
      if (!deployments.erase(key)) return notFound("deployment", key);
      out->set_ok(true);
      return grpc::Status::OK;
    });
  }
};

ApiStandin::ApiStandin(ApiStandinOptions options, NoThrow) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

ApiStandin::ApiStandin(ApiStandinOptions options) : ApiStandin(std::move(options), NoThrow{}) {
  if (auto started = listen(); !started) throw std::runtime_error(started.error().What());
}

Result<std::unique_ptr<ApiStandin>> ApiStandin::Start(ApiStandinOptions options) {
  std::unique_ptr<ApiStandin> standin(new ApiStandin(std::move(options), NoThrow{}));
  if (auto started = standin->listen(); !started) return Fail(started.error());
  return standin;
}

Result<void> ApiStandin::listen() {
  std::shared_ptr<grpc::ServerCredentials> credentials;
  if (const auto& tls = impl_->options.tls) {
    grpc::SslServerCredentialsOptions ssl;
    ssl.pem_key_cert_pairs.push_back({tls->keyPem, tls->certPem});
    credentials = grpc::SslServerCredentials(ssl);
  } else {
    credentials = grpc::InsecureServerCredentials();
  }
  std::string address = "127.0.0.1:" + std::to_string(impl_->options.port);
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, credentials, &impl_->port);
  builder.RegisterService(impl_.get());
  builder.SetMaxSendMessageSize(-1);
  // A port in use is an error, not a second server sharing it.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  impl_->server = builder.BuildAndStart();
  if (!impl_->server || impl_->port == 0) return Fail("API stand-in: cannot listen on " + address);
  return {};
}

ApiStandin::~ApiStandin() {
  if (!impl_->server) return;
  impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  impl_->server->Wait();
}

int ApiStandin::Port() const { return impl_->port; }
std::string ApiStandin::Address() const { return "127.0.0.1:" + std::to_string(impl_->port); }

void ApiStandin::AddNamespace(const pb::Namespace& ns) {
  std::lock_guard lock(impl_->mu);
  impl_->namespaces[ns.name()] = ns;
}

void ApiStandin::AddApplication(const pb::Application& app) {
  std::lock_guard lock(impl_->mu);
  impl_->applications[{app.namespace_(), app.name()}] = app;
}

void ApiStandin::AddDeployment(const pb::Deployment& deployment) {
  std::lock_guard lock(impl_->mu);
  impl_->deployments[{deployment.namespace_(), deployment.name()}] = deployment;
}

std::vector<pb::Namespace> ApiStandin::Namespaces() const {
  std::lock_guard lock(impl_->mu);
  std::vector<pb::Namespace> out;
  for (const auto& [name, ns] : impl_->namespaces) out.push_back(ns);
  return out;
}

std::vector<pb::Application> ApiStandin::Applications() const {
  std::lock_guard lock(impl_->mu);
  std::vector<pb::Application> out;
  for (const auto& [key, app] : impl_->applications) out.push_back(app);
  return out;
}

std::vector<pb::Deployment> ApiStandin::Deployments() const {
  std::lock_guard lock(impl_->mu);
  std::vector<pb::Deployment> out;
  for (const auto& [key, d] : impl_->deployments) out.push_back(d);
  return out;
}

std::vector<pb::PushBranchRequest> ApiStandin::Pushes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pushes;
}

void ApiStandin::FailMethod(const std::string& method, ApiStatus status) {
  std::lock_guard lock(impl_->mu);
  impl_->failures[method] = std::move(status);
}

void ApiStandin::ClearFailures() {
  std::lock_guard lock(impl_->mu);
  impl_->failures.clear();
}

std::vector<ApiCall> ApiStandin::Calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

void ApiStandin::ClearCalls() {
  std::lock_guard lock(impl_->mu);
  impl_->calls.clear();
}

}  // namespace morlo::testing
