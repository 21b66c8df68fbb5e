#pragma once
// One error type for the whole program: a text, an optional cause and an
// optional numeric code (for example a gRPC status code). Functions return
// Result<T>; errors travel up as values and are printed once.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace morlo {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(std::string text, Error cause)
      : text_(std::move(text)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // prefix followed by the cause's text, the cause kept reachable.
  static Error Wrap(std::string_view prefix, Error cause) {
    std::string text(prefix);
    text += cause.text_;
    return Error(std::move(text), std::move(cause));
  }

  const std::string& What() const { return text_; }
  const Error* Cause() const { return cause_.get(); }
  int Code() const { return code_; }
  Error&& WithCode(int code) && {
    code_ = code;
    return std::move(*this);
  }

  // The innermost error of the chain.
  const Error& Root() const {
    const Error* e = this;
    while (e->Cause()) e = e->Cause();
    return *e;
  }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  int code_ = 0;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error err) { return std::unexpected(std::move(err)); }
inline std::unexpected<Error> Fail(std::string_view prefix, Error cause) {
  return std::unexpected(Error::Wrap(prefix, std::move(cause)));
}

}  // namespace morlo
