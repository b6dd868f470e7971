#pragma once
// The one shape of "a value, or what went wrong" across the agent. Failures are
// rare, so only they carry a heap string; a success costs nothing beyond the value.
// `Result<void>` is the same for operations that yield nothing. The error is the text
// `Error`; another error type only where a caller branches on the cause (the gzip
// decoder's too_large, a handler's HTTP status).

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace yuntai {

// What went wrong, as the text the agent prints.
struct Error {
  std::string text;
};

template <class T, class E = Error>
class Result;

namespace detail {
// What a successful Result may be made from: anything T is made from, except the
// error type and a Result itself.
template <class U, class T, class E>
concept MakesValueOf =
    std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, E> &&
    !std::is_same_v<std::remove_cvref_t<U>, Result<T, E>>;
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, E>, "a value and an error of one type are indistinguishable");

 public:
  template <detail::MakesValueOf<T, E> U = T>
  Result(U&& value)  // NOLINT(bugprone-forwarding-reference-overload): Result is excluded
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // The value; on a failure a checked one, std::bad_variant_access, never undefined
  // behaviour.
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  // The failure; on a success std::bad_variant_access.
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;  // success
  Result(E error) : error_(std::move(error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  // The failure; on a success std::bad_optional_access.
  const E& error() const& { return error_.value(); }
  E&& error() && { return std::move(error_).value(); }

 private:
  std::optional<E> error_;
};

}  // namespace yuntai
