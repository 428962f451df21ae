/*
 * Encodes an XML payload's dictionary with the plist writer, wrapping any encoder error.
 */
#include "pkg/http/payload.h"

namespace http {

util::Result<std::string> XMLPayload::data() const {
  auto out = plist::writeXMLPlist(plist::PlistValue(Content));
  if (!out) return util::fail(util::errorf("failed to encode plist: %w", out.error()));
  return out;
}

}  // namespace http
