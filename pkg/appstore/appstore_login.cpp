/*
 * Signs in to the store and saves the account in the key store. Login derives the device
 * identifier and passes it to login. login loops: it builds a form request, sends it, and lets
 * parseLoginResponse decide whether to retry, follow a redirect or fail. The last answer that did
 * not fail supplies the account fields and the storefront header, and the account is stored as
 * JSON under kAccountKey.
 */
#include "pkg/appstore/appstore_record.h"
#include "pkg/appstore/error.h"
#include "pkg/util/string.h"

namespace appstore {

namespace {
constexpr const char* kAuthenticatePath = "/WebObjects/MZFinance.woa/wa/authenticate";
// Caps the number of requests sent. A chain of redirects or retries that runs past four ends in
// "too many attempts".
constexpr int kMaxLoginAttempts = 4;
}  // namespace

http::Request loginRequest(const StoreHosts& hosts, const std::string& email, const std::string& password,
                           const std::string& code, const std::string& guid, int attempt) {
  // The code is appended to the password with its spaces removed. Password "pw" and code "123 456"
  // send "pw123456"; an empty code sends the password alone.
  plist::PlistValue::Dict body{
      {"appleId", email}, {"attempt", std::to_string(attempt)},
      {"guid", guid},     {"password", util::sprintf("%s%s", password, util::replaceAll(code, " ", ""))},
      {"rmp", "0"},       {"why", "signIn"},
  };
  return http::Request{
      .Method = "POST",
      .URL = util::sprintf("https://%s%s", hosts.authHost, kAuthenticatePath),
      .Headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
      .Payload = std::make_shared<http::XMLPayload>(std::move(body)),
      .ResponseFormat = http::ResponseFormatXML,
  };
}

loginStep parseLoginResponse(const http::Result<loginResult>& res, int attempt, const std::string& code) {
  const loginResult& d = res.Data;
  // A 302 is a redirect, and the next attempt goes to its location header. Without that header the
  // login fails.
  if (res.StatusCode == 302) {
    auto location = res.GetHeader("location");
    if (!location)
      return {.retry = false,
              .redirect = "",
              .err = util::errorf("failed to retrieve redirect location: %w", location.error())};
    return {.retry = true, .redirect = *location, .err = {}};
  }
  // Only the first attempt retries on this failure type, and it resends to the same URL.
  if (attempt == 1 && d.FailureType == "-5000") return {.retry = true, .redirect = "", .err = {}};
  // This message becomes ErrAuthCodeIsRequired only when no code was given. With a code, it falls
  // through to the checks below.
  if (d.FailureType.empty() && code.empty() && d.CustomerMessage == "MZFinance.BadLogin.Configurator_message")
    return {.retry = false, .redirect = "", .err = ErrAuthCodeIsRequired};
  if (d.FailureType.empty() && d.CustomerMessage == "Your account is disabled.")
    return {.retry = false, .redirect = "", .err = newStoreError(res, "account is disabled")};
  if (!d.FailureType.empty()) {
    std::string text = d.CustomerMessage.empty() ? "something went wrong" : d.CustomerMessage;
    return {.retry = false, .redirect = "", .err = newStoreError(res, text)};
  }
  // Success needs status 200 plus both the password token and the directory id. Anything else
  // without a failure type is a generic store error.
  if (res.StatusCode == 200 && !d.PasswordToken.empty() && !d.DirectoryServicesID.empty())
    return {.retry = false, .redirect = "", .err = {}};
  return {.retry = false, .redirect = "", .err = newStoreError(res, "something went wrong")};
}

util::Result<LoginOutput> appstore::Login(const LoginInput& input) {
  auto guid = deviceIdentifier(*machine_);
  if (!guid) return util::fail(guid.error());
  auto account = login(input.Email, input.Password, input.AuthCode, *guid);
  if (!account) return util::fail(account.error());
  return LoginOutput{std::move(*account)};
}

util::Result<Account> appstore::login(const std::string& email, const std::string& password, const std::string& code,
                                      const std::string& guid) {
  int attempt = 1;
  bool retry = true;
  std::string redirect;
  std::optional<http::Result<loginResult>> last;

  while (retry && attempt <= kMaxLoginAttempts) {
    http::Request req = loginRequest(hosts_, email, password, code, guid, attempt);
    // A redirect from the previous answer replaces the URL. The body, with its attempt number, is
    // rebuilt on every pass.
    if (!redirect.empty()) req.URL = redirect;
    auto res = loginClient_->Send(req);
    if (!res) return util::fail(util::errorf("request failed: %w", res.error()));
    loginStep step = parseLoginResponse(*res, attempt, code);
    retry = step.retry;
    redirect = step.redirect;
    if (step.err) return util::fail(step.err);
    last = std::move(*res);
    ++attempt;
  }

  // If retry is still set, the loop stopped at the attempt cap. last is set here, because every
  // pass that does not return assigns it.
  if (retry) return util::fail(newStoreError(*last, "too many attempts"));

  auto storeFront = last->GetHeader("X-Set-Apple-Store-Front");
  if (!storeFront)
    return util::fail(newStoreError(*last, util::errorf("failed to get storefront header: %w", storeFront.error())));

  const loginResult& d = last->Data;
  Account account{
      .Email = d.Account.Email,
      .PasswordToken = d.PasswordToken,
      .DirectoryServicesID = d.DirectoryServicesID,
      .Name = d.Account.Address.FirstName + " " + d.Account.Address.LastName,
      .StoreFront = *storeFront,
      .Password = password,
  };

  auto data = accountToJson(account);
  if (!data) return util::fail(util::errorf("failed to marshal json: %w", data.error()));
  if (auto saved = keychain_->Set(kAccountKey, *data); !saved)
    return util::fail(util::errorf("failed to save account in keychain: %w", saved.error()));
  return account;
}

}  // namespace appstore
