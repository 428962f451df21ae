// Request bodies.
#pragma once

#include <map>
#include <string>

#include "pkg/plist/plist.h"
#include "pkg/util/error.h"

namespace http {

// A request body.
class Payload {
 public:
  virtual ~Payload() = default;
  virtual util::Result<std::string> data() const = 0;
};

// A property-list body: Content written as one XML property list on a single line after
// the declaration and DOCTYPE lines, dictionary keys in ascending byte order.
class XMLPayload : public Payload {
 public:
  XMLPayload() = default;
  explicit XMLPayload(plist::PlistValue::Dict content) : Content(std::move(content)) {}

  plist::PlistValue::Dict Content;

  // On failure "failed to encode plist: %w".
  util::Result<std::string> data() const override;
};

}  // namespace http
