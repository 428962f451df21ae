// Must: the value of a result, or the end of the calling step.
//
// A caller that uses it wraps its steps in one try block and catches MustFailure, whose
// error is the failing result's, its text unchanged. The program's own code returns
// results instead; nothing in it catches MustFailure.
#pragma once

#include <exception>
#include <utility>

#include "pkg/util/error.h"

namespace util {

class MustFailure : public std::exception {
 public:
  explicit MustFailure(Error err) : error_(std::move(err)) {}
  const Error& error() const { return error_; }
  const char* what() const noexcept override { return error_.text().c_str(); }

 private:
  Error error_;
};

// Returns the value when there is no error; otherwise throws MustFailure with the error.
template <class T>
T Must(Result<T> result) {
  if (!result) throw MustFailure(std::move(result.error()));
  return std::move(*result);
}

template <class T>
T Must(T value, const Error& err) {
  if (err) throw MustFailure(err);
  return value;
}

inline void Must(Status status) {
  if (!status) throw MustFailure(std::move(status.error()));
}

}  // namespace util
