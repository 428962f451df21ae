// The program's compiled-in settings. The shipped program links the values of the CMake cache
// (target settings_shipped); test programs link loopback values (settings_test). Start-up
// hands each layer what it needs of them: the store client its hosts and transport options,
// the backend module its endpoints and server name.
#pragma once

#include <string>
#include <vector>

namespace app::settings {

struct Settings {
  // App Store
  std::string storeAuthHost;              // authentication host, e.g. "buy.itunes.apple.com"
  std::string storeDownloadPrefix;        // download host is prefix + "-" + auth host
  std::string storeSearchHost;            // search and lookup host
  std::string storeCaFile;                // extra trusted CA (test builds only; empty: none)
  std::vector<std::string> storeResolve;  // curl resolve overrides "host:port:address"

  // Backend
  std::vector<std::string> backendEndpoints;  // "a.b.c.d:port" then "[v6]:port", in dial order
  std::string backendServerName;              // TLS server name of every endpoint
  std::string tokenLabel;                     // label of the token cipher (five ASCII letters)

  // Web pages
  std::string chatPageUrl;     // the chat application's web page (https, path "/quelt.html")
  std::string productPageUrl;  // the product's page with its questions and answers
};

const Settings& current();

}  // namespace app::settings
