#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zelu {

// The outcome of a command or helper: a value, or an error message text that
// is handed to the interface unchanged.
template <class T>
class Result {
public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  static Result err(std::string message) { return Result(Err{std::move(message)}); }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const std::string& error() const { return std::get<1>(v_).message; }

private:
  struct Err { std::string message; };
  explicit Result(Err e) : v_(std::in_place_index<1>, std::move(e)) {}
  std::variant<T, Err> v_;
};

// A command that answers no value (null on the bridge).
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Status(Unit{}); }

}  // namespace zelu
