// The typed result of one exchange.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "pkg/http/header.h"
#include "pkg/util/error.h"
#include "pkg/util/string.h"

namespace http {

// Returned by GetHeader when the result has no such header; compared by identity.
extern const util::Error ErrHeaderNotFound;

template <class R>
struct Result {
  int StatusCode = 0;
  // Answers read as "xml": every header under its canonical name, values joined by "; ";
  // answers read as "json": empty.
  std::map<std::string, std::string> Headers;
  R Data{};

  // The value of the header named key in any case, or ErrHeaderNotFound.
  util::Result<std::string> GetHeader(std::string_view key) const {
    const std::string want = util::toLower(key);
    for (const auto& [name, value] : Headers)
      if (util::toLower(name) == want) return value;
    return util::fail(ErrHeaderNotFound);
  }
};

}  // namespace http
