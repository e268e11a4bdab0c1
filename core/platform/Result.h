// Result<T, E>: a value or an error, returned instead of throwing (errors of
// one area never cross into another as exceptions).
//
// Asking a result for what it does not hold (value() of an error, error() of
// a value) is a programming error: the error is printed and the process
// aborts, in every build.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavelo {

namespace result_detail {

// The text of an error for the abort message: its description() or
// localizedDescription(), its `description` field, or std::error_code's
// message().
template <class E>
std::string describe(const E& error) {
  if constexpr (requires { { error.description() } -> std::convertible_to<std::string>; }) {
    return error.description();
  } else if constexpr (requires { { error.localizedDescription() } -> std::convertible_to<std::string>; }) {
    return error.localizedDescription();
  } else if constexpr (requires { { error.description } -> std::convertible_to<std::string>; }) {
    return error.description;
  } else if constexpr (requires { { error.message() } -> std::convertible_to<std::string>; }) {
    return error.message();
  } else {
    return "(no description)";
  }
}

template <class E>
[[noreturn]] void valueOfError(const E& error) {
  std::fprintf(stderr, "tavelo: value() of a result that holds an error: %s\n", describe(error).c_str());
  std::abort();
}

[[noreturn]] inline void errorOfValue() {
  std::fprintf(stderr, "tavelo: error() of a result that holds a value\n");
  std::abort();
}

}  // namespace result_detail

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Failure<F> f) : m_v(std::in_place_index<1>, E(std::move(f.error))) {}

  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    checkValue();
    return *std::get_if<0>(&m_v);
  }
  const T& value() const& {
    checkValue();
    return *std::get_if<0>(&m_v);
  }
  T&& value() && {
    checkValue();
    return std::move(*std::get_if<0>(&m_v));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const {
    if (ok()) result_detail::errorOfValue();
    return *std::get_if<1>(&m_v);
  }
  E& error() {
    if (ok()) result_detail::errorOfValue();
    return *std::get_if<1>(&m_v);
  }

 private:
  void checkValue() const {
    if (!ok()) result_detail::valueOfError(*std::get_if<1>(&m_v));
  }

  std::variant<T, E> m_v;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F>
  Result(Failure<F> f) : m_error(E(std::move(f.error))) {}

  bool ok() const { return !m_error.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const {
    if (ok()) result_detail::errorOfValue();
    return *m_error;
  }
  E& error() {
    if (ok()) result_detail::errorOfValue();
    return *m_error;
  }

 private:
  std::optional<E> m_error;
};

}  // namespace tavelo
