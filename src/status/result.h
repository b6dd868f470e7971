#pragma once
// A probe's outcome: its value, or the text of what went wrong. Failures are rare, so
// only they carry a heap string; a success costs nothing beyond the value.

#include <string>
#include <utility>
#include <variant>

namespace yuntai::status {

struct Failure {
  std::string text;
};

template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Failure failure) : state_(std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  const T& value() const { return std::get<0>(state_); }
  const std::string& error() const { return std::get<1>(state_).text; }

 private:
  std::variant<T, Failure> state_;
};

}  // namespace yuntai::status
