// The account, VIP chat and App Store pages driven without a display: the real router and job
// worker (PageTest), with a store client whose answers each test scripts.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/dependencies.h"
#include "app/page_state.h"
#include "app/pages/pages.h"
#include "app/pages/widgets.h"
#include "app/startup.h"
#include "pkg/appstore/appstore.h"
#include "tests/app/page_fixture.h"

namespace app::testing {

// The store as the test wants it to answer. Every call is noted by name; an operation the
// test did not script fails the test.
class ScriptedStore : public appstore::AppStore {
 public:
  std::function<util::Result<appstore::AccountInfoOutput>()> accountInfo = [] {
    return util::Result<appstore::AccountInfoOutput>(
        appstore::AccountInfoOutput{.Account = {.Email = "apple@x.org", .DirectoryServicesID = "77"}});
  };
  // These scripts start empty. Calling one that is still empty notes the call, logs its input,
  // adds a test failure and returns an error to the page.
  std::function<util::Result<appstore::LoginOutput>(const appstore::LoginInput&)> login;
  std::function<util::Result<appstore::SearchOutput>(const appstore::SearchInput&)> search;
  std::function<util::Result<appstore::ListVersionsOutput>(const appstore::ListVersionsInput&)> listVersions;
  std::function<util::Status(const appstore::PurchaseInput&)> purchase;
  std::function<util::Result<appstore::GetVersionMetadataOutput>(const appstore::GetVersionMetadataInput&)> metadata;
  std::function<util::Result<appstore::DownloadOutput>(const appstore::DownloadInput&)> download;
  std::function<util::Status(const appstore::ReplicateSinfInput&)> replicateSinf;

  // AccountInfo takes no input, so it uses the overload that only notes the name.
  util::Result<appstore::AccountInfoOutput> AccountInfo() override { return call("AccountInfo", accountInfo); }
  util::Result<appstore::LoginOutput> Login(const appstore::LoginInput& in) override {
    return call("Login", login, in, logins);
  }
  util::Result<appstore::SearchOutput> Search(const appstore::SearchInput& in) override {
    return call("Search", search, in, searches);
  }
  util::Result<appstore::ListVersionsOutput> ListVersions(const appstore::ListVersionsInput& in) override {
    return call("ListVersions", listVersions, in, listVersionsInputs);
  }
  util::Status Purchase(const appstore::PurchaseInput& in) override {
    return call("Purchase", purchase, in, purchases);
  }
  util::Result<appstore::GetVersionMetadataOutput> GetVersionMetadata(
      const appstore::GetVersionMetadataInput& in) override {
    return call("GetVersionMetadata", metadata, in, metadataInputs);
  }
  util::Result<appstore::DownloadOutput> Download(const appstore::DownloadInput& in) override {
    return call("Download", download, in, downloads);
  }
  util::Status ReplicateSinf(const appstore::ReplicateSinfInput& in) override {
    return call("ReplicateSinf", replicateSinf, in, replications);
  }
  // Lookup and Revoke cannot be scripted, and they are not noted in calls(). Any use of them fails
  // the test.
  util::Result<appstore::LookupOutput> Lookup(const appstore::LookupInput&) override {
    return util::fail(unexpected("Lookup"));
  }
  util::Status Revoke() override { return util::fail(unexpected("Revoke")); }

  // Returns a copy taken under the lock, so a caller never reads calls_ while a job is adding to
  // it.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // The input logs are kept in call order. They include the inputs of calls to operations that
  // were not scripted.
  std::vector<appstore::LoginInput> logins;
  std::vector<appstore::SearchInput> searches;
  std::vector<appstore::ListVersionsInput> listVersionsInputs;
  std::vector<appstore::PurchaseInput> purchases;
  std::vector<appstore::GetVersionMetadataInput> metadataInputs;
  std::vector<appstore::DownloadInput> downloads;
  std::vector<appstore::ReplicateSinfInput> replications;

 private:
  // ADD_FAILURE is non-fatal. The test goes on, and the page receives this error like any store
  // failure.
  static util::Error unexpected(const std::string& name) {
    ADD_FAILURE() << "unexpected store call " << name;
    return util::newError("unexpected store call " + name);
  }
  template <class F>
  auto call(const std::string& name, F& f) -> decltype(f()) {
    note(name);
    if (!f) return util::fail(unexpected(name));
    return f();
  }
  template <class F, class In>
  auto call(const std::string& name, F& f, const In& in, std::vector<In>& log) -> decltype(f(in)) {
    note(name);
    {
      std::lock_guard lock(mu_);
      log.push_back(in);
    }
    if (!f) return util::fail(unexpected(name));
    return f(in);
  }
  void note(const std::string& name) {
    std::lock_guard lock(mu_);
    calls_.push_back(name);
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// The bundle ID is built from the ID. For example, storeApp(4, "Four") gives "com.example.4".
inline appstore::App storeApp(int64_t id, std::string name) {
  return appstore::App{.ID = id, .BundleID = "com.example." + std::to_string(id), .Name = std::move(name)};
}

class StorePagesTest : public PageTest {
 protected:
  // The editors are cleared and every listed clickable is drained until clicked() is false.
  // Otherwise text or a pending click from an earlier test would carry into this one.
  void SetUp() override {
    PageTest::SetUp();
    store = std::make_shared<ScriptedStore>();
    dependencies.AppStore = store;
    for (ui::Editor* e : {&widgets.loginEmail, &widgets.loginPassword, &widgets.loginPassphrase, &widgets.authCode,
                          &widgets.searchTerm})
      e->setText("");
    for (ui::Clickable* c :
         {&widgets.vipChat, &widgets.start, &widgets.quelt, &widgets.copy1, &widgets.copy2, &widgets.login,
          &widgets.authLogin, &widgets.search, &widgets.download, &widgets.vipchatBar.navigation(),
          &widgets.loginBar.navigation(), &widgets.authcodeBar.navigation(), &widgets.searchBar.navigation(),
          &widgets.versionBar.navigation(), &widgets.downloadBar.navigation()})
      while (c->clicked()) {
      }
    // Clearing the passphrase means a login test starts with none set.
    keychainPassphrase().clear();
    dependencies.DownloadDirectory = "/tmp/wendlecroft-downloads";
    clipboard.clear();
    // The writer captures this. TearDown resets it to nullptr so a later write cannot reach a
    // finished fixture.
    headless().host().setClipboardWriter([this](const std::string& text) { clipboard.push_back(text); });
  }
  void TearDown() override {
    PageTest::TearDown();
    headless().host().setClipboardWriter(nullptr);
    dependencies.AppStore.reset();
  }

  // Sets the page's lists as the jobs leave them.
  void setApps(std::vector<appstore::App> apps) {
    // The row clickables are made first. Then the list and its rows are swapped in within one
    // withState, so the page never sees lists of different sizes.
    auto rows = rowClickables(apps.size());
    withState([&](PageState& s) {
      s.apps = std::move(apps);
      s.appClickables = std::move(rows);
    });
  }
  void setVersions(appstore::App app, std::vector<std::string> ids) {
    auto rows = rowClickables(ids.size());
    withState([&](PageState& s) {
      s.selectedApp = std::move(app);
      s.versionIDs = std::move(ids);
      s.versionClickables = std::move(rows);
    });
  }
  // Clicks row i of the list the page shows now.
  void clickRow(bool versions, size_t i) {
    // Reads the lists as last drawn and copies the vector of row pointers. ASSERT_LT ends only
    // this helper when the row is missing.
    auto rows = versions ? frameState().versionClickables : frameState().appClickables;
    ASSERT_LT(i, rows.size());
    clickOn(*rows[i]);
  }
  // Clicks "got" and requires that the message is cleared.
  void dismiss() {
    clickOn(widgets.got);
    ASSERT_EQ(state().errorText, "");
  }

  std::shared_ptr<ScriptedStore> store;
  std::vector<std::string> clipboard;
};

// The sentinel is wrapped with %w, so its identity survives in the chain. The shown text becomes
// "failed to get download ticket: license is required".
inline util::Error licenseRequiredWrapped() {
  return util::errorf("failed to get download ticket: %w", appstore::ErrLicenseIsRequired);
}

}  // namespace app::testing
