// The read-only files compiled into the program: the backend's root certificate, the client
// certificate and its key, under the names "static/orlenth_ca.pem",
// "static/orlenth_client_cert.pem" and "static/orlenth_client_cert_key.pem".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/util/error.h"

namespace tolvane {

// The error of a name that is not built in (its text names the file).
extern const util::Error ErrFileNotExist;

// Reads a built-in file; a name that is not built in gives
// "open <name>: file does not exist" (wrapping ErrFileNotExist).
util::Result<std::string> readStaticFile(std::string_view name);

namespace detail {
struct StaticFile {
  std::string_view name;
  std::string_view data;
};
// Generated at build time from the PKI folder (tolvaneclient/static/embed.cmake).
const std::vector<StaticFile>& staticFileTable();
}  // namespace detail

}  // namespace tolvane
