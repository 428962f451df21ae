/*
 * Defines the single error value that GetHeader returns for an absent header.
 */
#include "pkg/http/result.h"

namespace http {

const util::Error ErrHeaderNotFound = util::newError("header not found");

}  // namespace http
