#include "api/wire.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/byte_buffer.h>

#include <map>
#include <string>
#include <vector>

#include "norvek/morlo/api/api.grpc.pb.h"

namespace morlo::api::wire {

namespace {

namespace pb = ::norvek::morlo::api;

// The answer's bytes as protobuf reads them, each piece freed once read
// past: a long list is never held as bytes and as a message at once.
class ReleasingReader final : public google::protobuf::io::ZeroCopyInputStream {
 public:
  explicit ReleasingReader(std::vector<grpc::Slice> slices) : slices_(std::move(slices)) {}

  bool Next(const void** data, int* size) override {
    if (backedUp_ > 0) {
      const grpc::Slice& last = slices_[next_ - 1];
      *data = last.begin() + (last.size() - backedUp_);
      *size = static_cast<int>(backedUp_);
      read_ += static_cast<int64_t>(backedUp_);
      backedUp_ = 0;
      return true;
    }
    // Protobuf backs up within the last piece only.
    if (next_ > 0) slices_[next_ - 1] = grpc::Slice();
    if (next_ == slices_.size()) return false;
    const grpc::Slice& piece = slices_[next_++];
    *data = piece.begin();
    *size = static_cast<int>(piece.size());
    read_ += static_cast<int64_t>(piece.size());
    return true;
  }
  void BackUp(int count) override {
    backedUp_ = static_cast<size_t>(count);
    read_ -= count;
  }
  bool Skip(int count) override {
    const void* data;
    int size;
    while (count > 0 && Next(&data, &size)) {
      if (size > count) {
        BackUp(size - count);
        return true;
      }
      count -= size;
    }
    return count == 0;
  }
  int64_t ByteCount() const override { return read_; }

 private:
  std::vector<grpc::Slice> slices_;
  size_t next_ = 0;
  size_t backedUp_ = 0;
  int64_t read_ = 0;
};

// The wire name ("/<service>/<method>") of one of the service's methods,
// from the service's own description, made once.
const char* methodPath(std::string_view method) {
  static const auto paths = [] {
    std::map<std::string, std::string, std::less<>> paths;
    const auto* service =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(pb::Api::service_full_name());
    for (int i = 0; i < service->method_count(); ++i) {
      std::string path = "/";
      path.append(service->full_name()).append("/").append(service->method(i)->name());
      paths.emplace(service->method(i)->name(), std::move(path));
    }
    return paths;
  }();
  return paths.find(method)->second.c_str();
}

}  // namespace

Outcome Call(grpc::Channel& channel, grpc::ClientContext& context, std::string_view method,
             const google::protobuf::MessageLite& request, google::protobuf::MessageLite& reply) {
  // The answer comes as bytes and is read here, as gRPC would read it,
  // but freeing the bytes as they are read.
  grpc::internal::RpcMethod rpc(methodPath(method), grpc::internal::RpcMethod::NORMAL_RPC);
  grpc::ByteBuffer answer;
  grpc::Status status =
      grpc::internal::BlockingUnaryCall<google::protobuf::MessageLite, grpc::ByteBuffer, google::protobuf::MessageLite,
                                        grpc::ByteBuffer>(&channel, rpc, &context, request, &answer);
  if (!status.ok()) return {Answer::kFailed, status};
  std::vector<grpc::Slice> pieces;
  if (!answer.Dump(&pieces).ok()) return {Answer::kNoPayload, status};
  answer.Clear();
  ReleasingReader reader(std::move(pieces));
  if (!reply.ParseFromZeroCopyStream(&reader)) return {Answer::kUnreadable, status};
  return {Answer::kRead, status};
}

grpc::Status Probe(grpc::Channel& channel) {
  static const grpc::internal::RpcMethod probe("/morlo.connection/Probe", grpc::internal::RpcMethod::NORMAL_RPC);
  grpc::ClientContext context;
  pb::Response empty, reply;
  return grpc::internal::BlockingUnaryCall<pb::Response, pb::Response, google::protobuf::MessageLite,
                                           google::protobuf::MessageLite>(&channel, probe, &context, empty, &reply);
}

}  // namespace morlo::api::wire
