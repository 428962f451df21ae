// The whole road in the real window: backend sign-in, the VIP chat page (both copy buttons
// through the X clipboard, the chat page through the desktop's opener), the Apple login
// with a two-factor code, search, historical versions of an app the account obtains on the
// way, the download, and the package on disk read back with Python's own ZIP and property
// list readers. Then the same account in the Chinese locale. And the road by the keyboard, and
// a refused login retried by the keyboard.
//
// The application runs under Xvfb against the fake store program (a scenario this test
// writes, with packages it builds) and the fake backend in this process (its accounts tell
// the user's chat token).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "app/texts.h"
#include "pkg/zip/zip.h"
#include "tests/e2e/support/application.h"
#include "tests/e2e/support/artifacts.h"
#include "tests/e2e/support/driver.h"
#include "tests/e2e/support/fake_servers.h"
#include "tests/e2e/support/signin_steps.h"
#include "tests/e2e/support/text_checks.h"
#include "tests/e2e/support/user_home.h"
#include "tests/e2e/support/x_server.h"
#include "tests/fakes/backend/fake_backend.h"
#include "tests/fakes/store/base64.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using testsupport::quote;

constexpr const char* kBackendEmail = "road.e2e@example.org";
// Typed in lower case; the store answers the address as it keeps it.
constexpr const char* kAppleIdTyped = "jane.road@example.com";
constexpr const char* kAppleId = "Jane.Road@Example.com";
constexpr const char* kApplePassword = "road-secret-7";
constexpr const char* kTwoFactorCode = "246810";
constexpr const char* kPassphrase = "device pass 42";
constexpr const char* kSinf = "sinf bytes of the road test \x01\x02\x03";
// The chat identifier and join key that the first "Copy" copies.
constexpr const char* kChatIdAndKey = "5d0a9c1e-7b42-4e6f-a813-0c9d2f6b4e17:e84f1b26-3c9a-47d5-b0e2-9f6a1d3c5b80";

// One package of the scenario: the entries in archive order.
using Entries = std::vector<std::pair<std::string, std::string>>;

Entries packageEntries(const std::string& version) {
  return {
      {"Payload/RoadExample.app/Info.plist",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
       "<key>CFBundleExecutable</key><string>RoadExample</string>"
       "<key>CFBundleShortVersionString</key><string>" +
           version + "</string></dict></plist>\n"},
      {"Payload/RoadExample.app/RoadExample", std::string("\x7f"
                                                          "ELF\x02\x01\x01\0\0road ",
                                                          14) +
                                                  version + std::string(3000, char(version.back()))},
      {"Payload/RoadExample.app/SC_Info/Manifest.plist",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
       "<key>SinfPaths</key><array><string>SC_Info/RoadExample.sinf</string></array></dict></plist>\n"},
  };
}

::testing::AssertionResult writePackage(const std::string& path, const Entries& entries) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return ::testing::AssertionFailure() << "cannot create " << path;
  auto w = zip::Writer::onFd(fd);
  bool ok = bool(w);
  for (const auto& [name, data] : entries) ok = ok && w->create(name) && w->write(data);
  ok = ok && w->finish();
  ::close(fd);
  if (!ok) return ::testing::AssertionFailure() << "cannot write the package " << path;
  return ::testing::AssertionSuccess();
}

// The fake backend on the test build's endpoint, with its mailbox.
class Backend {
 public:
  Backend() {
    auto b = fakes::FakeBackend::start({.address = "127.0.0.1:" + std::to_string(kBackendPort)});
    if (!b) {
      failure_ = b.error().text();
      return;
    }
    backend_ = std::move(*b);
    backend_->setCodeSink([this](const std::string& email, const std::string& code) {
      std::lock_guard lock(mu_);
      codes_[email] = code;
      cv_.notify_all();
    });
  }
  bool ok() const { return backend_ != nullptr; }
  const std::string& failure() const { return failure_; }
  fakes::FakeBackend& fake() { return *backend_; }

  std::optional<std::string> waitCode(const std::string& email) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kProbeTimeout, [&] { return codes_.count(email) > 0; })) return std::nullopt;
    return codes_[email];
  }

 private:
  std::string failure_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> codes_;
  std::unique_ptr<fakes::FakeBackend> backend_;  // last: stops before the mailbox goes
};

// The JSON lines of the fake store's request log whose endpoint is name.
std::vector<nlohmann::json> storeRequests(const std::string& log, const std::string& endpoint) {
  std::vector<nlohmann::json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("endpoint", "") == endpoint) out.push_back(j);
  }
  return out;
}

// The field's text with the keyboard and without it: the same pixels from the field's left
// edge to the end of the text's ink (the caret shows after it while it has the keyboard), so
// the text shows whole, from its first character, at the same place. The keyboard is taken
// away by a click on the page's background at y (each call another y: xdotool waits for a
// pointer that is already there to move); the screenshots are kept as <name>-focused and
// <name>.
::testing::AssertionResult showsTheSameFocusedAndNot(Driver& d, const std::string& page, const std::string& field,
                                                     const std::string& name, int y) {
  Rect r;
  Image focused, unfocused;
  if (auto ok = d.widget(page, field, &r); !ok) return ok;
  if (auto ok = d.screenshot(page, name + "-focused", &focused); !ok) return ok;
  if (!d.appWindow()->click(Rect{0, y, 10, 10})) return ::testing::AssertionFailure() << "no click";
  std::this_thread::sleep_for(300ms);
  if (auto ok = d.screenshot(page, name, &unfocused); !ok) return ok;
  Rect ink = unfocused.extentNot(r, kWhite);
  auto at = [](const Rect& a) {
    return std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.w) + "x" + std::to_string(a.h);
  };
  if (ink.w < 20) return ::testing::AssertionFailure() << "no text in the field at " << at(r);
  Rect text{r.x, r.y, ink.x + ink.w - 1 - r.x, r.h};
  if (int n = focused.countDifferent(unfocused, text, 8); n != 0)
    return ::testing::AssertionFailure() << n << " pixels of the text in " << at(text) << " differ with the keyboard";
  if (focused.extentNot(r, kWhite).x != ink.x)
    return ::testing::AssertionFailure() << "the text starts elsewhere with the keyboard";
  return ::testing::AssertionSuccess();
}

// Pixels in r of the focus mark's colour (the ring around a button that has the keyboard),
// within a tolerance for the ring's smoothed edges.
int focusMarkPixels(const Image& img, const Rect& r) {
  constexpr Rgb kMark{26, 115, 232};
  Rect c = img.clip(r);
  int n = 0;
  for (int y = c.y; y < c.y + c.h; y++)
    for (int x = c.x; x < c.x + c.w; x++) {
      Rgb p = img.at(x, y);
      if (std::abs(p.r - kMark.r) <= 24 && std::abs(p.g - kMark.g) <= 24 && std::abs(p.b - kMark.b) <= 24) n++;
    }
  return n;
}

// The ring around the button: pixels of the mark's colour in the band of 8 pixels around it,
// on all four sides.
bool focusMarkAround(const Image& img, const Rect& b) {
  return focusMarkPixels(img, {b.x - 8, b.y - 8, b.w + 16, 8}) > b.w / 2 &&
         focusMarkPixels(img, {b.x - 8, b.y + b.h, b.w + 16, 8}) > b.w / 2 &&
         focusMarkPixels(img, {b.x - 8, b.y, 8, b.h}) > b.h / 2 &&
         focusMarkPixels(img, {b.x + b.w, b.y, 8, b.h}) > b.h / 2;
}

// Tab, then screenshots (kept as <name>) until the focus mark shows around the page's widget.
::testing::AssertionResult tabMarks(Driver& d, const std::string& page, const std::string& widget,
                                    const std::string& name) {
  Rect r;
  Image shot;
  if (auto ok = d.widget(page, widget, &r); !ok) return ok;
  if (auto ok = d.keys("Tab"); !ok) return ok;
  for (int i = 0; i < 50; i++) {
    if (auto ok = d.screenshot(page, name, &shot); !ok) return ok;
    if (focusMarkAround(shot, r)) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no focus mark around " << widget << " after Tab";
}

class RoadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << x.failure();
    ASSERT_TRUE(backend.ok()) << backend.failure();
    ASSERT_EQ(::mkdir((store / "pkgs").c_str(), 0700), 0);
    ASSERT_TRUE(writePackage(store / "pkgs/2.0.ipa", packageEntries("2.0")));
    ASSERT_TRUE(writePackage(store / "pkgs/2.1.ipa", packageEntries("2.1")));
    nlohmann::json scenario = {
        {"accounts",
         {{{"appleId", kAppleId},
           {"password", kApplePassword},
           {"authCode", kTwoFactorCode},
           {"dsPersonId", "2000000002"},
           {"firstName", "Jane"},
           {"lastName", "Road"}}}},
        {"apps",
         {{{"id", 4242},
           {"bundleId", "com.example.roadexample"},
           {"name", "Road Example"},
           {"version", "2.1"},
           {"price", 0},
           {"sinfs", {{{"id", 0}, {"data", fakes::base64Encode(kSinf)}}}},
           {"versions",
            {{{"id", 9001},
              {"displayVersion", "2.0"},
              {"releaseDate", "2022-01-01T00:00:00Z"},
              {"package", "pkgs/2.0.ipa"}},
             {{"id", 9002},
              {"displayVersion", "2.1"},
              {"releaseDate", "2023-01-01T00:00:00Z"},
              {"package", "pkgs/2.1.ipa"}}}}},
          {{"id", 4343},
           {"bundleId", "com.example.roadatlas"},
           {"name", "Road Atlas"},
           {"version", "5.0"},
           {"price", 0},
           {"versions", {{{"id", 9100}, {"displayVersion", "5.0"}, {"releaseDate", "2023-05-01T00:00:00Z"}}}}}}},
    };
    std::ofstream(store / "scenario.json") << scenario.dump(2);
    std::filesystem::copy_file(store / "scenario.json", artifacts.path("scenario.json"),
                               std::filesystem::copy_options::overwrite_existing);
    fakeStore = std::make_unique<StoreProgram>(store / "scenario.json", artifacts.path("fake_store"));
    ASSERT_TRUE(fakeStore->ok()) << fakeStore->failure();
  }

  std::unique_ptr<Application> start(const std::string& lang, const std::string& run) {
    auto app = std::make_unique<Application>(x, WENDLECROFT_PROGRAM, home.setEnv(lang), UserHome::unsetEnv(),
                                             artifacts.path(run));
    EXPECT_TRUE(app->started());
    return app;
  }

  Artifacts artifacts;
  XServer x;
  Backend backend;
  testsupport::TempDir store;
  std::unique_ptr<StoreProgram> fakeStore;
  UserHome home;
};

TEST_F(RoadE2E, FromSigninToAnInstallablePackageThenTheSameAccountInChinese) {
  std::map<std::string, Image> english;
  {
    auto app = start("en_US.UTF-8", "english-run");
    Driver d(*app, artifacts);
    ASSERT_TRUE(d.waitPage("busy"));
    d.snapshot("busy", "busy");
    Rect r;
    ASSERT_TRUE(d.widget("signinsendcode", "email", &r));
    ASSERT_TRUE(d.screenshot("signinsendcode", "signinsendcode", &english["signinsendcode"]));
    ASSERT_TRUE(signInByCode(d, kBackendEmail, [&] { return backend.waitCode(kBackendEmail); }));
    ASSERT_TRUE(d.screenshot("account", "account", &english["account"]));

    // ---- VIP chat ----
    size_t before = d.mark();
    ASSERT_TRUE(d.click("account", "vipchat"));
    ASSERT_TRUE(d.waitPage("vipchat", before));
    ASSERT_TRUE(d.widget("vipchat", "copy2", &r));
    ASSERT_TRUE(d.screenshot("vipchat", "vipchat", &english["vipchat"]));
    auto account = backend.fake().accountOfEmail(kBackendEmail);
    ASSERT_TRUE(account);
    ASSERT_FALSE(account->chatToken.empty()) << "the page opened without a chat token";
    ASSERT_TRUE(d.click("vipchat", "copy1"));
    ASSERT_TRUE(d.waitClipboard(kChatIdAndKey));
    ASSERT_TRUE(d.click("vipchat", "copy2"));
    ASSERT_TRUE(d.waitClipboard(account->chatToken));
    // The chat application's page through the desktop's opener (xdg-open, then BROWSER).
    // The opener returns once the browser is launched, so the busy page may pass between two
    // frames: what counts is the address reaching the browser while the page stays.
    ASSERT_TRUE(d.click("vipchat", "quelt"));
    std::string opened;
    for (int i = 0; i < 200 && !opened.ends_with('\n'); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (std::filesystem::exists(home.openedUrlsFile())) opened = testsupport::readFile(home.openedUrlsFile());
    }
    EXPECT_EQ(opened, app::settings::current().chatPageUrl + "\n");
    ASSERT_TRUE(d.widget("vipchat", "quelt", &r));
    EXPECT_TRUE(app::settings::current().chatPageUrl.starts_with("https://"));
    EXPECT_TRUE(app::settings::current().chatPageUrl.ends_with("/quelt.html"));
    ASSERT_TRUE(d.clickTo("vipchat", "back", "account"));

    // ---- Apple login with the two-factor code ----
    ASSERT_TRUE(d.clickTo("account", "start", "login"));
    ASSERT_TRUE(d.widget("login", "passphrase", &r));
    ASSERT_TRUE(d.screenshot("login", "login", &english["login"]));
    ASSERT_TRUE(d.typeInto("login", "email", kAppleIdTyped));
    ASSERT_TRUE(d.typeInto("login", "password", kApplePassword));
    ASSERT_TRUE(d.typeInto("login", "passphrase", kPassphrase));
    ASSERT_TRUE(d.clickTo("login", "login", "authcode"));
    ASSERT_TRUE(d.widget("authcode", "code", &r));
    ASSERT_TRUE(d.screenshot("authcode", "authcode", &english["authcode"]));
    ASSERT_TRUE(d.typeInto("authcode", "code", kTwoFactorCode));
    ASSERT_TRUE(d.clickTo("authcode", "login", "search"));
    // The account went into the credentials store's file backend (~/.wendlecrest), sealed
    // under the passphrase: files of mode 0600 without the password or the Apple ID in them.
    std::vector<std::string> items;
    for (const auto& e : std::filesystem::directory_iterator(home.path() + "/.wendlecrest"))
      if (e.is_regular_file() && !e.path().filename().string().starts_with("cookies")) items.push_back(e.path());
    EXPECT_FALSE(items.empty()) << "no item of the credentials store in ~/.wendlecrest";
    for (const auto& item : items) {
      struct stat st {};
      ASSERT_EQ(::stat(item.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << item;
      std::string bytes = testsupport::readFile(item);
      EXPECT_EQ(bytes.find(kApplePassword), std::string::npos) << item;
      EXPECT_EQ(bytes.find(kAppleId), std::string::npos) << item;
    }

    // ---- search ----
    ASSERT_TRUE(d.typeInto("search", "term", "road"));
    ASSERT_TRUE(d.click("search", "search"));
    ASSERT_TRUE(d.widget("search", "row1", &r)) << "the two apps found are not listed";
    ASSERT_TRUE(d.screenshot("search", "search", &english["search"]));

    // ---- historical versions: the free app is obtained first ----
    ASSERT_TRUE(d.clickTo("search", "row0", "version"));
    ASSERT_TRUE(d.widget("version", "row1", &r)) << "the two versions are not listed";
    EXPECT_FALSE(app->probe().waitWidget("version", "row2", 0ms));
    ASSERT_TRUE(d.screenshot("version", "version", &english["version"]));
    EXPECT_EQ(storeRequests(fakeStore->requestLog(), "buyProduct").size(), 1u);

    // ---- download of the older version ----
    ASSERT_TRUE(d.clickTo("version", "row0", "download"));
    ASSERT_TRUE(d.widget("download", "download", &r));
    ASSERT_TRUE(d.screenshot("download", "download", &english["download"]));
    before = d.mark();
    ASSERT_TRUE(d.click("download", "download"));
    ASSERT_TRUE(d.waitPage("error", before));
    auto message = app->probe().waitMessage(before);
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, std::string(app::texts::kDownloadDoneBefore.en) + app::settings::current().productPageUrl +
                            std::string(app::texts::kDownloadDoneAfter.en));
    ASSERT_TRUE(d.widget("error", "got", &r));
    ASSERT_TRUE(d.screenshot("error", "download-done", &english["error"]));
    ASSERT_TRUE(d.clickTo("error", "got", "download"));
    ASSERT_TRUE(d.closeWithStatus(0));
  }

  // ---- the package: the original entries, the store's metadata and the sinf ----
  const std::string ipa = home.downloadDir() + "/com.example.roadexample_4242_2.0.ipa";
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(home.downloadDir())) files.push_back(e.path().string());
  ASSERT_EQ(files, std::vector<std::string>{ipa});
  auto read = testsupport::run(quote(PYTHON3) + " " + quote(IPA_CONTENTS_SCRIPT) + " " + quote(ipa));
  ASSERT_EQ(read.status, 0) << read.output;
  auto contents = nlohmann::json::parse(read.output, nullptr, false);
  ASSERT_FALSE(contents.is_discarded()) << read.output;
  EXPECT_TRUE(contents["bad"].is_null()) << "CRC error in " << contents["bad"];
  std::map<std::string, std::string> got;
  std::vector<std::string> names;
  for (const auto& e : contents["entries"]) {
    names.push_back(e["name"]);
    got[e["name"]] = e["data"];
  }
  for (const auto& [name, data] : packageEntries("2.0")) EXPECT_EQ(got[name], fakes::base64Encode(data)) << name;
  EXPECT_EQ(got["Payload/RoadExample.app/SC_Info/RoadExample.sinf"], fakes::base64Encode(kSinf));
  EXPECT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
  EXPECT_EQ(contents["metadataFormat"], "binary");
  EXPECT_EQ(contents["metadata"].value("apple-id", ""), kAppleId);
  EXPECT_EQ(contents["metadata"].value("userName", ""), kAppleId);
  std::filesystem::copy_file(ipa, artifacts.path("downloaded.ipa"), std::filesystem::copy_options::overwrite_existing);

  // ---- the same account in Chinese: the account restored, VIP chat and the Apple login ----
  {
    auto app = start("zh_CN.UTF-8", "chinese-run");
    Driver d(*app, artifacts);
    Rect start, copy1, login;
    Image account, vipchat, loginPage;
    ASSERT_TRUE(d.widget("account", "start", &start));
    ASSERT_TRUE(d.screenshot("account", "account-zh", &account));
    size_t before = d.mark();
    ASSERT_TRUE(d.click("account", "vipchat"));
    ASSERT_TRUE(d.waitPage("vipchat", before));
    ASSERT_TRUE(d.widget("vipchat", "copy1", &copy1));
    ASSERT_TRUE(d.screenshot("vipchat", "vipchat-zh", &vipchat));
    ASSERT_TRUE(d.clickTo("vipchat", "back", "account"));
    ASSERT_TRUE(d.clickTo("account", "start", "login"));
    ASSERT_TRUE(d.widget("login", "login", &login));
    ASSERT_TRUE(d.screenshot("login", "login-zh", &loginPage));
    ASSERT_TRUE(d.closeWithStatus(0));

    Rect card{0, kTitleBarHeight, account.width(), account.height() - kTitleBarHeight};
    // "账户" and "开始"
    EXPECT_TRUE(titleDiffers(english["account"], account));
    EXPECT_TRUE(fullWidthLabel(account, start, 2));
    // "VIP Chat" in both languages; the Chinese steps and "复制"
    EXPECT_TRUE(titleSame(english["vipchat"], vipchat));
    EXPECT_GT(english["vipchat"].countDifferent(vipchat, card), 500);
    EXPECT_TRUE(fullWidthLabel(vipchat, copy1, 2));
    // "Apple 登录", the Chinese hints and notes, and "登录"
    EXPECT_TRUE(titleDiffers(english["login"], loginPage));
    EXPECT_GT(english["login"].countDifferent(loginPage, card), 500);
    EXPECT_TRUE(fullWidthLabel(loginPage, login, 2));
  }
}

// A refused Apple login retried by the keyboard: the three fields typed, Return in the
// passphrase field, Return on the message, and what is typed at once replaces the passphrase
// (the field that had the keyboard, its text selected) instead of landing in clear after the
// e-mail address. Shift+Tab then selects the password, the right one replaces it, and Return
// logs in with the e-mail address as it was typed. The code, then from the search page back
// to the login page and Return there: the store asks for a code again, and the code typed at
// once replaces the one that the code field kept, so the second login succeeds as well.
TEST_F(RoadE2E, ALoginRetriedByTheKeyboardThenASecondTwoFactorLogin) {
  auto app = start("en_US.UTF-8", "retry-run");
  Driver d(*app, artifacts);
  ASSERT_TRUE(signInByCode(d, kBackendEmail, [&] { return backend.waitCode(kBackendEmail); }));
  ASSERT_TRUE(d.clickTo("account", "start", "login"));
  Rect r;
  ASSERT_TRUE(d.widget("login", "passphrase", &r));
  // Longer than the field's hint, so the field is as wide as its text.
  const std::string passphrase = "a keychain passphrase of forty characters";
  ASSERT_TRUE(d.type(kAppleIdTyped));
  ASSERT_TRUE(d.keys("Tab"));
  ASSERT_TRUE(d.type("Wrong-7"));
  ASSERT_TRUE(d.keys("Tab"));
  ASSERT_TRUE(d.type(passphrase));
  size_t before = d.mark();
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.waitPage("error", before));
  auto message = app->probe().waitMessage(before);
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, "Your Apple ID or password was entered incorrectly.");
  ASSERT_TRUE(d.widget("error", "got", &r));
  before = d.mark();
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.waitPage("login", before));
  Rect full, email;
  ASSERT_TRUE(d.widget("login", "passphrase", &full));
  ASSERT_TRUE(d.widget("login", "email", &email));
  ASSERT_TRUE(d.type("Secret7"));
  Rect now = full;
  for (int i = 0; i < 100 && now.w >= full.w; i++) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(d.widget("login", "passphrase", &now));
  }
  EXPECT_LT(now.w, full.w) << "what was typed did not replace the passphrase";
  ASSERT_TRUE(d.widget("login", "email", &r));
  EXPECT_EQ(r, email) << "what was typed went into the e-mail field";

  ASSERT_TRUE(d.keys("shift+Tab"));
  ASSERT_TRUE(d.type(kApplePassword));
  before = d.mark();
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.waitPage("authcode", before));
  // Each login asks the store more than once; the first asked with the wrong password.
  auto logins = storeRequests(fakeStore->requestLog(), "authenticate");
  ASSERT_GE(logins.size(), 2u);
  for (const auto& login : logins) EXPECT_EQ(login["plist"].value("appleId", ""), kAppleIdTyped);
  EXPECT_EQ(logins.front()["plist"].value("password", ""), "Wrong-7");
  EXPECT_EQ(logins.back()["plist"].value("password", ""), kApplePassword);

  before = d.mark();
  ASSERT_TRUE(d.type(kTwoFactorCode));
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.waitPage("search", before));
  ASSERT_TRUE(d.clickTo("search", "back", "login"));
  ASSERT_TRUE(d.widget("login", "email", &r));
  before = d.mark();
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.waitPage("authcode", before));
  ASSERT_TRUE(d.widget("authcode", "code", &r));
  before = d.mark();
  ASSERT_TRUE(d.type(kTwoFactorCode));
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.waitPage("search", before)) << "the second code was not taken";
  // The store's authentication service receives the password followed by the code.
  logins = storeRequests(fakeStore->requestLog(), "authenticate");
  ASSERT_FALSE(logins.empty());
  EXPECT_EQ(logins.back()["plist"].value("password", ""), std::string(kApplePassword) + kTwoFactorCode);
  ASSERT_TRUE(d.closeWithStatus(0));
}

// The road by the keyboard, keys sent one by one as a user types them: a field shows its
// whole text while typed into, a page opens with its first field taking the keyboard, Tab
// goes from field to field and on to the buttons, Return and the keypad's Enter press the
// page's button, Space and Return the button that has the keyboard, which shows the focus
// mark, Return and Escape answer a message; the fakes record what was sent. From the account
// page to the package on disk no click is made. On the login page the window is given its
// minimum size, which holds the page whole.
TEST_F(RoadE2E, TheRoadByTheKeyboard) {
  auto app = start("en_US.UTF-8", "keys-run");
  Driver d(*app, artifacts);
  const std::string email = "reader.keys@icloud.com";
  Rect r;
  ASSERT_TRUE(d.typeInto("signinsendcode", "email", email));
  ASSERT_TRUE(showsTheSameFocusedAndNot(d, "signinsendcode", "email", "keys-email", 200));
  // A click on the background took the keyboard from the field; Tab goes on from it to
  // "Get Code", and Return presses that.
  size_t before = d.mark();
  ASSERT_TRUE(d.keys("Tab Return"));
  ASSERT_TRUE(d.waitPage("signin", before));
  auto code = backend.waitCode(email);
  ASSERT_TRUE(code) << "no code was mailed to " << email << " (the address as typed)";

  // The code field has the keyboard as the page opens.
  ASSERT_TRUE(d.widget("signin", "code", &r));
  ASSERT_TRUE(d.type(*code));
  ASSERT_TRUE(showsTheSameFocusedAndNot(d, "signin", "code", "keys-code", 300));
  before = d.mark();
  ASSERT_TRUE(d.keys("Tab KP_Enter"));
  ASSERT_TRUE(d.waitPage("account", before));

  // Nothing has the keyboard as the account page opens, and no mark shows; Tab takes it to
  // "VIP Chat", which shows the mark, and Space presses it.
  ASSERT_TRUE(d.widget("account", "vipchat", &r));
  Image unmarked;
  ASSERT_TRUE(d.screenshot("account", "keys-account", &unmarked));
  EXPECT_EQ(focusMarkPixels(unmarked, {0, 0, unmarked.width(), unmarked.height()}), 0);
  ASSERT_TRUE(tabMarks(d, "account", "vipchat", "keys-account-vipchat"));
  before = d.mark();
  ASSERT_TRUE(d.keys("space"));
  ASSERT_TRUE(d.waitPage("vipchat", before));
  ASSERT_TRUE(d.widget("vipchat", "copy2", &r));
  auto account = backend.fake().accountOfEmail(email);
  ASSERT_TRUE(account);
  // The back button, "Quelt", then the first "Copy"; the second; Tab wraps to the back button.
  ASSERT_TRUE(d.keys("Tab Tab Tab space"));
  ASSERT_TRUE(d.waitClipboard(kChatIdAndKey));
  ASSERT_TRUE(d.keys("Tab Return"));
  ASSERT_TRUE(d.waitClipboard(account->chatToken));
  before = d.mark();
  ASSERT_TRUE(d.keys("Tab Return"));
  ASSERT_TRUE(d.waitPage("account", before));
  before = d.mark();
  ASSERT_TRUE(d.keys("Tab Tab Return"));  // "Start"
  ASSERT_TRUE(d.waitPage("login", before));

  // The smallest window that the pages allow holds the login page with its button.
  ASSERT_TRUE(d.widget("login", "login", &r));
  auto minimum = d.appWindow()->minimumSize();
  ASSERT_TRUE(minimum) << "the window asks for no minimum size";
  auto [minW, minH] = *minimum;
  EXPECT_GE(minW, 400);
  EXPECT_LE(minW, 800);
  EXPECT_LE(minH, 600);
  ASSERT_TRUE(d.appWindow()->resize(minW, minH));
  Image small;
  for (int i = 0; i < 100; i++) {
    ASSERT_TRUE(d.widget("login", "login", &r));
    if (r.x + r.w <= minW) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(d.screenshot("login", "keys-login-minimum", &small));
  EXPECT_EQ(small.width(), minW);
  EXPECT_EQ(small.height(), minH);
  EXPECT_LE(r.y + r.h, minH) << "the Login button lies below the window's edge";
  EXPECT_LE(r.x + r.w, minW);
  ASSERT_TRUE(d.appWindow()->resize(800, 600));

  // E-mail, Tab, password, Tab, passphrase, Return: the store receives each in its place.
  before = d.mark();
  ASSERT_TRUE(d.type(kAppleIdTyped));
  ASSERT_TRUE(d.keys("Tab"));
  ASSERT_TRUE(d.type(kApplePassword));
  ASSERT_TRUE(d.keys("Tab"));
  ASSERT_TRUE(d.type(kPassphrase));
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.waitPage("authcode", before));
  auto logins = storeRequests(fakeStore->requestLog(), "authenticate");
  ASSERT_FALSE(logins.empty());
  EXPECT_EQ(logins[0]["plist"].value("appleId", ""), kAppleIdTyped);
  EXPECT_EQ(logins[0]["plist"].value("password", ""), kApplePassword);

  before = d.mark();
  ASSERT_TRUE(d.type(kTwoFactorCode));
  ASSERT_TRUE(d.keys("KP_Enter"));
  ASSERT_TRUE(d.waitPage("search", before));

  ASSERT_TRUE(d.type("road"));
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.widget("search", "row1", &r)) << "the two apps found are not listed";
  auto searches = storeRequests(fakeStore->requestLog(), "search");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_NE(searches[0].value("query", "").find("term=road"), std::string::npos) << searches[0].value("query", "");

  // The term taken away and Return: the message, which Escape and then Return answer.
  for (const char* answer : {"Escape", "Return"}) {
    before = d.mark();
    ASSERT_TRUE(d.keys("ctrl+a BackSpace Return"));
    ASSERT_TRUE(d.waitPage("error", before));
    auto message = app->probe().waitMessage(before);
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, "You forgot something");
    Image forgot;
    ASSERT_TRUE(d.screenshot("error", std::string("keys-forgot-") + answer, &forgot));
    before = d.mark();
    ASSERT_TRUE(d.keys(answer));
    ASSERT_TRUE(d.waitPage("search", before)) << answer;
  }
  EXPECT_EQ(storeRequests(fakeStore->requestLog(), "search").size(), 1u);

  // The empty term has the keyboard once the message is answered: the search again, then Tab
  // through "Search" to the first row's button, and Return.
  ASSERT_TRUE(d.type("road"));
  ASSERT_TRUE(d.keys("Return"));
  for (int i = 0; i < 200 && storeRequests(fakeStore->requestLog(), "search").size() < 2; i++)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(storeRequests(fakeStore->requestLog(), "search").size(), 2u);
  ASSERT_TRUE(d.widget("search", "row1", &r));
  before = d.mark();
  ASSERT_TRUE(d.keys("Tab Tab Return"));
  ASSERT_TRUE(d.waitPage("version", before));
  ASSERT_TRUE(d.widget("version", "row1", &r)) << "the two versions are not listed";

  // The back button, then the older version's row (kept as screenshots); Space.
  Image shot;
  ASSERT_TRUE(d.keys("Tab"));
  ASSERT_TRUE(d.screenshot("version", "keys-version-back", &shot));
  ASSERT_TRUE(tabMarks(d, "version", "row0", "keys-version-row0"));
  before = d.mark();
  ASSERT_TRUE(d.keys("space"));
  ASSERT_TRUE(d.waitPage("download", before));
  ASSERT_TRUE(d.widget("download", "download", &r));
  // The back button, then "Download"; Return, and Return answers the notice.
  before = d.mark();
  ASSERT_TRUE(d.keys("Tab Tab Return"));
  ASSERT_TRUE(d.waitPage("error", before));
  auto message = app->probe().waitMessage(before);
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, std::string(app::texts::kDownloadDoneBefore.en) + app::settings::current().productPageUrl +
                          std::string(app::texts::kDownloadDoneAfter.en));
  before = d.mark();
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.waitPage("download", before));
  EXPECT_TRUE(std::filesystem::exists(home.downloadDir() + "/com.example.roadexample_4242_2.0.ipa"));
  ASSERT_TRUE(d.closeWithStatus(0));
}

}  // namespace
}  // namespace e2e
