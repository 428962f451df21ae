// Login against the fake store: attempts, redirects, failure rules and the stored account.
#include <gtest/gtest.h>

#include "pkg/appstore/answers.h"
#include "pkg/appstore/error.h"
#include "pkg/http/result.h"
#include "tests/pkg/appstore/store_fixture.h"
#include "tests/support/whole_file.h"

namespace appstoretest {
namespace {

using fakes::Endpoint;

// The path the first attempt posts to. Later tests compare retry and redirect targets against it.
constexpr const char* kAuthPath = "/WebObjects/MZFinance.woa/wa/authenticate";

// Reads a top-level field of the request's plist body. A missing or non-string value becomes a
// marker text, so a comparison fails with a readable value instead of dereferencing null.
std::string field(const fakes::RecordedRequest& r, const char* key) {
  const fakes::Plist* v = r.field(key);
  return v && v->isString() ? v->text() : "<missing or not a string>";
}

TEST_F(StoreTest, LoginFollowsTheFirstRedirectAndStoresTheAccount) {
  // The first answer redirects to pod 25 and the second succeeds, so the login itself must follow
  // the first redirect with a new attempt.
  fake_->enqueue(Endpoint::Authenticate, fakes::authRedirectToPod(25));
  fake_->enqueue(Endpoint::Authenticate,
                 fakes::authSuccess({.appleId = "User@Example.com", .storeFront = "143441-1,29"}));

  auto out = store_->Login({.Email = "user@example.com", .Password = "secret", .AuthCode = ""});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->Account.Email, "User@Example.com") << "the store's appleId, not the typed text";
  EXPECT_EQ(out->Account.PasswordToken, "password-token");
  EXPECT_EQ(out->Account.DirectoryServicesID, "1000000001");
  EXPECT_EQ(out->Account.Name, "Jane Doe");
  EXPECT_EQ(out->Account.StoreFront, "143441-1,29");
  EXPECT_EQ(out->Account.Password, "secret");
  // The stored item is JSON in this key order, with the typed password kept beside the token.
  EXPECT_EQ(
      storedAccount(),
      R"({"email":"User@Example.com","passwordToken":"password-token","directoryServicesIdentifier":"1000000001",)"
      R"("name":"Jane Doe","storeFront":"143441-1,29","password":"secret"})");

  auto seen = fake_->requests(Endpoint::Authenticate);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, kAuthPath);
  EXPECT_EQ(seen[0].host, hosts_->authHost());
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(
      seen[0].body,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><dict><key>appleId</key><string>user@example.com</string>"
      "<key>attempt</key><string>1</string><key>guid</key><string>A483E70B1C2D</string>"
      "<key>password</key><string>secret</string><key>rmp</key><string>0</string>"
      "<key>why</key><string>signIn</string></dict></plist>");
  // The second attempt goes to the pod's authenticate path named by the redirect.
  EXPECT_EQ(seen[1].path, fakes::podAuthenticatePath(25));
  std::string second = seen[1].body;
  EXPECT_EQ(field(seen[1], "attempt"), "2");
  // Apart from the attempt number, the second body is the first.
  std::string first = seen[0].body;
  // "<string>1</string>" is 8 + 1 + 9 = 18 characters. Its first match is the attempt value, the
  // only field holding exactly 1.
  first.replace(first.find("<string>1</string>"), 18, "<string>2</string>");
  EXPECT_EQ(second, first);
}

TEST_F(StoreTest, LoginAppendsTheCodeWithoutSpacesAndStoresThePasswordAlone) {
  fake_->enqueue(Endpoint::Authenticate, fakes::authSuccess({}));
  // " 123 456 " loses its spaces to become "123456", which is appended straight to "my pass",
  // giving the "my pass123456" checked below.
  auto out = store_->Login({.Email = "user@example.com", .Password = "my pass", .AuthCode = " 123 456 "});
  ASSERT_TRUE(out) << out.error().text();
  auto seen = fake_->requests(Endpoint::Authenticate);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(field(seen[0], "password"), "my pass123456");
  // The returned and stored password is the typed one, without the code.
  EXPECT_EQ(out->Account.Password, "my pass");
  EXPECT_NE(storedAccount().find(R"("password":"my pass"})"), std::string::npos) << storedAccount();
}

TEST_F(StoreTest, LoginGivesUpAfterFourRedirects) {
  // Only a request to the authenticate address gets its 302 back unfollowed, so the store
  // sends every attempt there again.
  const std::string again = "https://" + hosts_->authHost() + kAuthPath;
  // Five redirects are queued but only four are used. The fifth stays pending, showing the store
  // stopped itself rather than running out of answers.
  for (int i = 0; i < 5; ++i) fake_->enqueue(Endpoint::Authenticate, fakes::authRedirect(again));
  auto out = store_->Login({.Email = "user@example.com", .Password = "pw"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "too many attempts");
  // The error keeps the last HTTP result as metadata, so its 302 status can be read back.
  auto* meta = appstore::storeErrorMetadata<http::Result<appstore::loginResult>>(out.error());
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->StatusCode, 302);
  auto seen = fake_->requests(Endpoint::Authenticate);
  ASSERT_EQ(seen.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(field(seen[i], "attempt"), std::to_string(i + 1));
  EXPECT_EQ(fake_->pending(Endpoint::Authenticate), 1u) << "no fifth request";
  // Nothing was stored: reading the keyring item gives its not-found error text.
  EXPECT_EQ(storedAccount(), "error: The specified item could not be found in the keyring");
}

TEST_F(StoreTest, LoginRetriesATryAgainAnswerOnlyOnTheFirstAttempt) {
  struct Case {
    std::string message, want;
  };
  // In the second case an empty message falls back to the generic "something went wrong".
  for (const Case& c : {Case{"Please try again.", "Please try again."}, Case{"", "something went wrong"}}) {
    // Clears the previous case's queue and recorded requests, which is why each case sees exactly
    // two requests.
    fake_->reset();
    // The first try-again answer is retried. The second, answering attempt 2, ends the login with
    // its message.
    fake_->enqueue(Endpoint::Authenticate, fakes::authTryAgain());
    fake_->enqueue(Endpoint::Authenticate, fakes::authTryAgain(c.message));
    auto out = store_->Login({.Email = "user@example.com", .Password = "pw"});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), c.want);
    // opaque is true for the store's Error record, whose text is the message alone.
    EXPECT_TRUE(out.error().opaque()) << "an Error record";
    auto seen = fake_->requests(Endpoint::Authenticate);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, kAuthPath) << "the retry goes to the authenticate address again";
    EXPECT_EQ(field(seen[1], "attempt"), "2");
  }
}

TEST_F(StoreTest, LoginAsksForTheCodeWithTheBareSentinel) {
  fake_->enqueue(Endpoint::Authenticate, fakes::authCodeRequired());
  auto out = store_->Login({.Email = "user@example.com", .Password = "pw"});
  ASSERT_FALSE(out);
  // same() compares identity, so the bare sentinel comes back unwrapped.
  EXPECT_TRUE(out.error().same(appstore::ErrAuthCodeIsRequired));

  // With a code the same answer is a plain failure.
  fake_->enqueue(Endpoint::Authenticate, fakes::authCodeRequired());
  // With a code, the same answer ends in the generic failure instead of the sentinel.
  auto withCode = store_->Login({.Email = "user@example.com", .Password = "pw", .AuthCode = "123456"});
  ASSERT_FALSE(withCode);
  EXPECT_EQ(withCode.error().text(), "something went wrong");
  EXPECT_FALSE(util::is(withCode.error(), appstore::ErrAuthCodeIsRequired));
}

TEST_F(StoreTest, LoginFailureRulesInTheirOrder) {
  struct Case {
    const char* name;
    fakes::Answer answer;
    std::string want;
  };
  // The disabled text must match with its full stop: without it, the answer falls through to the
  // generic failure. A code message that comes with a failure type is returned as the message, not
  // as the sentinel.
  const Case cases[] = {
      {"disabled", fakes::authDisabled(), "account is disabled"},
      {"disabled without full stop",
       fakes::plistAnswer(fakes::Plist::dict({{"customerMessage", "Your account is disabled"}})),
       "something went wrong"},
      {"failure type with message", fakes::authFailure("5002", "An unknown error has occurred."),
       "An unknown error has occurred."},
      {"failure type without message", fakes::authFailure("5002", ""), "something went wrong"},
      {"code message with a failure type", fakes::authFailure("5002", fakes::kCodeRequiredMessage),
       fakes::kCodeRequiredMessage},
      {"token without person id", fakes::authSuccess({.dsPersonId = ""}), "something went wrong"},
      {"person id without token", fakes::authSuccess({.passwordToken = ""}), "something went wrong"},
      {"success with status 201",
       [] {
         // A success body with status 201 still fails, as its expected generic text shows.
         auto a = fakes::authSuccess({});
         a.status = 201;
         return a;
       }(),
       "something went wrong"},
      {"no storefront header", fakes::authSuccess({.storeFront = ""}),
       "failed to get storefront header: header not found"},
  };
  // An earlier item is stored first, so each case can show that a failed login leaves it as it
  // was.
  storeAccount(R"({"email":"earlier@example.com"})");
  for (const auto& c : cases) {
    fake_->reset();
    fake_->enqueue(Endpoint::Authenticate, c.answer);
    auto out = store_->Login({.Email = "user@example.com", .Password = "pw"});
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().text(), c.want) << c.name;
    EXPECT_TRUE(out.error().opaque()) << c.name << ": an Error record";
    EXPECT_NE(appstore::storeErrorMetadata<http::Result<appstore::loginResult>>(out.error()), nullptr) << c.name;
    // One request per case: none of these failures is retried.
    EXPECT_EQ(fake_->requests().size(), 1u) << c.name;
    EXPECT_EQ(storedAccount(), R"({"email":"earlier@example.com"})") << c.name << ": a failed login keeps the item";
  }
}

TEST_F(StoreTest, LoginStorefrontHeaderErrorWrapsTheHeaderSentinel) {
  fake_->enqueue(Endpoint::Authenticate, fakes::authSuccess({.storeFront = ""}));
  auto out = store_->Login({.Email = "user@example.com", .Password = "pw"});
  ASSERT_FALSE(out);
  // The Error record hides its cause from util::is. storeErrorUnderlying reaches the wrapped
  // header sentinel.
  EXPECT_FALSE(util::is(out.error(), http::ErrHeaderNotFound)) << "an Error hides its cause";
  EXPECT_TRUE(util::is(appstore::storeErrorUnderlying(out.error()), http::ErrHeaderNotFound));
}

TEST_F(StoreTest, LoginRedirectWithoutLocationFails) {
  // A 302 without a Location header gives a plain wrapped error, not an Error record, so util::is
  // sees the sentinel directly.
  fake_->enqueue(Endpoint::Authenticate, fakes::plistAnswer(fakes::Plist::dict(), 302));
  auto out = store_->Login({.Email = "user@example.com", .Password = "pw"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "failed to retrieve redirect location: header not found");
  EXPECT_FALSE(out.error().opaque());
  EXPECT_TRUE(util::is(out.error(), http::ErrHeaderNotFound));
}

TEST_F(StoreTest, LoginWithoutAddressStoresASingleSpaceAsName) {
  // Empty first and last names are joined with a space, so the stored name is a single space
  // rather than empty.
  fake_->enqueue(Endpoint::Authenticate, fakes::authSuccess({.firstName = "", .lastName = ""}));
  auto out = store_->Login({.Email = "user@example.com", .Password = "pw"});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->Account.Name, " ");
  EXPECT_NE(storedAccount().find(R"("name":" ")"), std::string::npos);
}

TEST_F(StoreTest, LoginReplacesTheStoredItem) {
  // The old item holds an extra key that is gone after login, so login writes a new item instead
  // of merging into the old one.
  storeAccount(R"({"email":"old@example.com","name":"Old","futureKey":true})");
  fake_->enqueue(Endpoint::Authenticate, fakes::authSuccess({.appleId = "new@example.com"}));
  ASSERT_TRUE(store_->Login({.Email = "new@example.com", .Password = "pw"}));
  // AccountInfo reads the item back, showing the new e-mail.
  auto info = store_->AccountInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Account.Email, "new@example.com");
  EXPECT_EQ(storedAccount().find("futureKey"), std::string::npos);
}

TEST_F(StoreTest, LoginConnectionFailureIsWrappedTwice) {
  // With the fake stopped, the connection fails, and two "request failed: " layers wrap the
  // round-trip error.
  fake_->stop();
  auto out = store_->Login({.Email = "user@example.com", .Password = "pw"});
  ASSERT_FALSE(out);
  const std::string want = "request failed: request failed: Post \"https://" + hosts_->authHost() + kAuthPath +
                           "\": failed to make round trip: ";
  EXPECT_TRUE(out.error().text().starts_with(want)) << out.error().text();
}

}  // namespace
}  // namespace appstoretest

namespace appstoretest {
namespace {

TEST_F(StoreTest, LoginLeavesLaterRedirectsToTheHttpLayer) {
  fake_->enqueue(Endpoint::Authenticate, fakes::authRedirectToPod(25));
  // The login follows the first redirect itself as attempt 2. The redirect answering attempt 2 is
  // left to the HTTP layer.
  fake_->enqueue(Endpoint::Authenticate, fakes::authRedirectToPod(26));  // answer to attempt 2: followed
  auto out = store_->Login({.Email = "user@example.com", .Password = "pw"});
  // The HTTP layer follows a 302 of a POST with a GET; the fake store answers that with a
  // text, which then fails to decode.
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().text().starts_with("request failed: failed to unmarshal xml: ")) << out.error().text();
  auto seen = fake_->requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(field(seen[1], "attempt"), "2");
  // The third request is the HTTP layer's GET to pod 26, which is not counted as an authenticate
  // attempt.
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].path, fakes::podAuthenticatePath(26));
  EXPECT_EQ(fake_->requests(Endpoint::Authenticate).size(), 2u) << "no third attempt of its own";
}

TEST_F(StoreTest, LoginCookiesPersistEvenWhenTheLoginFails) {
  // The failing answer also sets a cookie that lives for an hour.
  fake_->enqueue(Endpoint::Authenticate,
                 fakes::authFailure("5002", "nope").setCookie("mz_at0=kept; Path=/; Domain=store.test; Max-Age=3600"));
  ASSERT_FALSE(store_->Login({.Email = "user@example.com", .Password = "pw"}));
  // The cookie jar file under the test directory holds the cookie even though the login failed.
  auto saved = testsupport::readWholeFile(dir_ / "cookies");
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_NE(saved->find("mz_at0"), std::string::npos) << *saved;
}

}  // namespace
}  // namespace appstoretest
