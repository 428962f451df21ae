// Error values with context prefixes and identity tests through the chain.
//
// An Error is a shared, immutable node: its text and an optional cause. Wrapping
// ("failed to get account: %w") makes a new node whose text holds the cause's text
// at %w and keeps the cause reachable, so is() can find a sentinel behind any
// number of prefixes. An opaque node (the store's Error record) shows its inner
// error's text but hides it from is().
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace util {

class Error {
 public:
  Error() = default;  // no error

  // The text; empty for the absent error.
  const std::string& text() const;
  // The wrapped cause that is() may walk to; absent for plain and opaque errors.
  Error cause() const;
  // For opaque errors: the hidden inner error and its diagnostic value.
  Error inner() const;
  const std::any* metadata() const;
  bool opaque() const;

  explicit operator bool() const { return node_ != nullptr; }
  // Identity of the node, not equality of texts.
  bool same(const Error& other) const { return node_ == other.node_; }

  static Error make(std::string text, Error cause);
  static Error makeOpaque(Error inner, std::any metadata);

 private:
  struct Node;
  std::shared_ptr<const Node> node_;
};

// A plain error with a fixed text and no cause (sentinels are made this way, once).
Error newError(std::string text);

// True when err or an error it wraps is the very node target. Opaque nodes stop the walk.
bool is(const Error& err, const Error& target);

// Result types of every fallible operation.
template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// ---- printf-style formatting: %s %v %d %q %x %w %% ----

namespace detail {
struct FmtArg {
  enum Kind { Str, Int, Uint, Float, Bool, Err } kind;
  std::string s;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  Error e;
};
FmtArg toArg(const Error& e);
FmtArg toArg(std::string_view s);
FmtArg toArg(const std::string& s);
FmtArg toArg(const char* s);
FmtArg toArg(bool b);
FmtArg toArg(double d);
template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)FmtArg toArg(T v) {
  FmtArg a{};
  if constexpr (std::is_signed_v<T>) {
    a.kind = FmtArg::Int;
    a.i = v;
  } else {
    a.kind = FmtArg::Uint;
    a.u = v;
  }
  return a;
}
// Formats and returns the text; *wrapped receives the first %w argument.
std::string format(std::string_view fmt, const std::vector<FmtArg>& args, Error* wrapped);
}  // namespace detail

// Formats with the verbs above; %w takes an Error and prints its text.
template <class... A>
std::string sprintf(std::string_view fmt, const A&... args) {
  return detail::format(fmt, {detail::toArg(args)...}, nullptr);
}

// errorf("failed to get item: %w", cause): the text with the cause's text at %w,
// the cause kept for is().
template <class... A>
Error errorf(std::string_view fmt, const A&... args) {
  Error wrapped;
  std::string text = detail::format(fmt, {detail::toArg(args)...}, &wrapped);
  return Error::make(std::move(text), std::move(wrapped));
}

}  // namespace util
