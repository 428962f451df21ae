// The pages "search" and "version": texts, the search job, the versions job with its
// purchase-then-retry path, the details job, stale row indexes and the back buttons.
#include "tests/app/pages/store_pages_fixture.h"

namespace app::testing {
namespace {

// Adds helpers to StorePagesTest for scripting searches and reading the app rows back.
class SearchPagesTest : public StorePagesTest {
 protected:
  // Count is set from the number of apps, so an empty list gives Count 0. Every Search call
  // returns the same copy of the list.
  void answerSearch(std::vector<appstore::App> apps) {
    store->search = [apps](const appstore::SearchInput&) -> util::Result<appstore::SearchOutput> {
      return appstore::SearchOutput{.Count = int(apps.size()), .Results = apps};
    };
  }
  // Reads the names from state().apps in list order, for comparing whole result lists in one
  // check.
  std::vector<std::string> rowNames() const {
    std::vector<std::string> out;
    for (const auto& a : state().apps) out.push_back(a.Name);
    return out;
  }
};

// The lists are preset, so no store call is made. Each app row shows its name followed by
// "Historical versions", and each version row shows its ID followed by "Details".
TEST_F(SearchPagesTest, TextsInBothLanguages) {
  setApps({storeApp(1, "Alpha"), storeApp(2, "Beta")});
  setVersions(storeApp(1, "Alpha"), {"800", "801"});
  struct Case {
    std::string page;
    bool zh;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"search",
       false,
       {"Search App", "App Name", "Search",
        "Only free apps or paid apps purchased from the AppStore are supported for download.", "Alpha",
        "Historical versions", "Beta", "Historical versions"}},
      {"search",
       true,
       {"搜索 App", "App 名称", "搜索", "仅支持下载免费 App，或在 AppStore 购买过的付费 App。", "Alpha", "历史版本",
        "Beta", "历史版本"}},
      {"version", false, {"Version ID List", "800", "Details", "801", "Details"}},
      {"version", true, {"版本 ID 列表", "800", "详情", "801", "详情"}},
  };
  for (const auto& c : cases) {
    isChinese = c.zh;
    showPage(c.page);
    EXPECT_EQ(shown(), c.texts) << c.page << (c.zh ? " zh" : " en");
  }
}

// An empty term is refused in both languages before any store call, including AccountInfo.
TEST_F(SearchPagesTest, EmptyTermGivesYouForgotSomethingWithoutACall) {
  for (bool zh : {false, true}) {
    isChinese = zh;
    showPage("search");
    clickOn(widgets.search);
    EXPECT_EQ(state().errorText, "You forgot something");
    EXPECT_EQ(state().currentPage, "search");
    withState([](PageState& s) { s.errorText.clear(); });
  }
  EXPECT_TRUE(store->calls().empty());
}

// The search job calls AccountInfo first and passes that account into the Search request. The term
// is sent with its spaces kept, and the limit is always 5. Each result gets a clickable named
// "row<i>", starting at row0.
TEST_F(SearchPagesTest, SearchAsksForFiveWithTheTermAsTypedAndShowsTheRows) {
  answerSearch({storeApp(1, "Alpha"), storeApp(2, "Beta"), storeApp(3, "Gamma")});
  widgets.searchTerm.setText(" al ");
  showPage("search");
  clickOn(widgets.search);
  EXPECT_EQ(store->calls(), (std::vector<std::string>{"AccountInfo", "Search"}));
  ASSERT_EQ(store->searches.size(), 1u);
  EXPECT_EQ(store->searches[0].Term, " al ");
  EXPECT_EQ(store->searches[0].Limit, 5);
  EXPECT_EQ(store->searches[0].Account.Email, "apple@x.org");
  EXPECT_EQ(state().currentPage, "search");
  EXPECT_EQ(state().errorText, "");
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  ASSERT_EQ(state().appClickables.size(), 3u);
  EXPECT_TRUE(showsText("Gamma"));
  // A positive width shows that each row was actually laid out on the drawn frame, not only
  // created.
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(state().appClickables[i]->name(), "row" + std::to_string(i));
    EXPECT_GT(state().appClickables[i]->lastRect().w, 0);
  }

  // No results: no message, the list empties, the page stays.
  answerSearch({});
  clickOn(widgets.search);
  EXPECT_EQ(state().errorText, "");
  EXPECT_TRUE(state().apps.empty());
  EXPECT_TRUE(state().appClickables.empty());
  EXPECT_FALSE(showsText("Historical versions"));
}

// Once "Alpha" is listed, a failing AccountInfo or a failing Search shows that call's text as the
// error. The list from the earlier search stays, and is drawn again after the error is dismissed.
TEST_F(SearchPagesTest, FailuresLeaveTheEarlierRows) {
  answerSearch({storeApp(1, "Alpha")});
  widgets.searchTerm.setText("a");
  showPage("search");
  clickOn(widgets.search);
  struct Case {
    std::string name;
    bool accountFails;
  };
  // The default account script is saved so each case can start from a working AccountInfo. Without
  // this, the search case would run with the failing account script left by the case before.
  const auto workingAccount = store->accountInfo;
  for (const Case& c : {Case{"account", true}, Case{"search", false}}) {
    store->accountInfo = workingAccount;
    if (c.accountFails)
      store->accountInfo = [] {
        return util::Result<appstore::AccountInfoOutput>(
            util::fail(util::newError("failed to get account: not found")));
      };
    else
      store->search = [](const appstore::SearchInput&) -> util::Result<appstore::SearchOutput> {
        return util::fail(util::newError("request failed: 503"));
      };
    clickOn(widgets.search);
    EXPECT_EQ(state().errorText, c.accountFails ? "failed to get account: not found" : "request failed: 503") << c.name;
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Alpha"})) << c.name;
    dismiss();
    EXPECT_TRUE(showsText("Alpha"));
  }
}

// A click on app row 1 starts the versions job. A licence error, bare or wrapped, leads to one
// Purchase and then one more ListVersions. A failed purchase opens "login" with no message. A
// second licence error shows its text on "search". Any other error skips the purchase. An empty ID
// list still opens "version".
TEST_F(SearchPagesTest, VersionsJobOutcomes) {
  const appstore::ListVersionsOutput first{.ExternalVersionIdentifiers = {"1", "2"}};
  const appstore::ListVersionsOutput second{.ExternalVersionIdentifiers = {"7", "8", "9"}};
  using LV = util::Result<appstore::ListVersionsOutput>;
  struct Case {
    std::string name;
    std::vector<LV> answers;  // of ListVersions, in order
    bool purchaseFails;
    std::string page, message;
    std::vector<std::string> ids;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"owned", {first}, false, "version", "", {"1", "2"}, {"AccountInfo", "ListVersions"}},
      {"licence then purchase",
       {util::fail(licenseRequiredWrapped()), second},
       false,
       "version",
       "",
       {"7", "8", "9"},
       {"AccountInfo", "ListVersions", "Purchase", "ListVersions"}},
      {"purchase fails",
       {util::fail(appstore::ErrLicenseIsRequired)},
       true,
       "login",
       "",
       {},
       {"AccountInfo", "ListVersions", "Purchase"}},
      {"licence twice",
       {util::fail(appstore::ErrLicenseIsRequired), util::fail(appstore::ErrLicenseIsRequired)},
       false,
       "search",
       "license is required",
       {},
       {"AccountInfo", "ListVersions", "Purchase", "ListVersions"}},
      {"other error",
       {util::fail(util::newError("item not found"))},
       false,
       "search",
       "item not found",
       {},
       {"AccountInfo", "ListVersions"}},
      {"no identifiers", {appstore::ListVersionsOutput{}}, false, "version", "", {}, {"AccountInfo", "ListVersions"}},
  };
  for (const auto& c : cases) {
    // A new store per case gives empty calls() and input logs. dependencies.AppStore must be
    // pointed at it, or the jobs would still reach the store created in SetUp.
    store = std::make_shared<ScriptedStore>();
    dependencies.AppStore = store;
    // The ListVersions answers sit in one shared queue, and each call takes the front answer. For
    // example, the licence case returns the licence error first and `second` on the retry.
    auto answers = std::make_shared<std::vector<LV>>(c.answers);
    store->listVersions = [answers](const appstore::ListVersionsInput&) {
      LV a = answers->front();
      answers->erase(answers->begin());
      return a;
    };
    // The lambda captures c by reference. This holds because c lives in `cases` for the whole
    // loop.
    store->purchase = [&c](const appstore::PurchaseInput&) -> util::Status {
      if (c.purchaseFails) return util::fail(util::newError("purchase failed"));
      return {};
    };
    setApps({storeApp(10, "Ten"), storeApp(11, "Eleven")});
    // Clearing the version list and the selected app means any versions and selected app seen
    // afterwards can only come from the job.
    setVersions({}, {});
    showPage("search");
    // Row 1 is "Eleven", so every ListVersions and Purchase input must name app 11.
    clickRow(false, 1);
    EXPECT_EQ(state().currentPage, c.page) << c.name;
    EXPECT_EQ(state().errorText, c.message) << c.name;
    EXPECT_EQ(store->calls(), c.calls) << c.name;
    EXPECT_FALSE(state().busy) << c.name;
    for (const auto& in : store->listVersionsInputs) EXPECT_EQ(in.App.ID, 11) << c.name;
    for (const auto& in : store->purchases) EXPECT_EQ(in.App.ID, 11) << c.name;
    if (c.page == "version") {
      EXPECT_EQ(state().versionIDs, c.ids) << c.name;
      EXPECT_EQ(state().versionClickables.size(), c.ids.size()) << c.name;
      EXPECT_EQ(state().selectedApp.ID, 11) << c.name;
    } else {
      EXPECT_TRUE(state().versionIDs.empty()) << c.name;
    }
    withState([](PageState& s) { s.errorText.clear(); });
  }
}

// Row indexes past the end, such as app 3 with one app or version 1 with one version, make the job
// return without a store call or a message. busy is set beforehand, so the check shows that the
// job still clears it.
TEST_F(SearchPagesTest, RowJobsForRowsThatNoLongerExistCallNothing) {
  setApps({storeApp(1, "Alpha")});
  setVersions(storeApp(1, "Alpha"), {"800"});
  // The unary + turns each captureless lambda into a plain function pointer, so both fit in one
  // initializer list.
  for (auto job : {+[] { versionsJob(3); }, +[] { detailsJob(1); }}) {
    withState([](PageState& s) { s.busy = true; });
    jobs.send(job);
    waitIdle();
    EXPECT_FALSE(state().busy);
    EXPECT_EQ(state().errorText, "");
  }
  EXPECT_TRUE(store->calls().empty());
}

// A licence error from GetVersionMetadata is shown as text on "version" and never leads to a
// Purchase. An unscripted Purchase would also fail the test. A successful call opens "download"
// with the chosen ID and its DisplayVersion. Each click makes an AccountInfo call, then a
// GetVersionMetadata call.
TEST_F(SearchPagesTest, DetailsJobOutcomes) {
  setVersions(storeApp(4, "Four"), {"800", "801"});
  store->metadata =
      [](const appstore::GetVersionMetadataInput& in) -> util::Result<appstore::GetVersionMetadataOutput> {
    if (in.VersionID == "800") return util::fail(licenseRequiredWrapped());
    return appstore::GetVersionMetadataOutput{.DisplayVersion = "2.0.1"};
  };
  showPage("version");
  // The licence is not obtained here: its text is shown.
  clickRow(true, 0);
  EXPECT_EQ(state().errorText, "failed to get download ticket: license is required");
  EXPECT_EQ(state().currentPage, "version");
  dismiss();
  clickRow(true, 1);
  EXPECT_EQ(state().currentPage, "download");
  EXPECT_EQ(state().selectedVersionID, "801");
  EXPECT_EQ(state().selectedDisplayVersion, "2.0.1");
  EXPECT_EQ(store->calls(),
            (std::vector<std::string>{"AccountInfo", "GetVersionMetadata", "AccountInfo", "GetVersionMetadata"}));
  ASSERT_EQ(store->metadataInputs.size(), 2u);
  EXPECT_EQ(store->metadataInputs[1].App.ID, 4);
  // "77" comes from ScriptedStore's default AccountInfo answer, so this shows the fetched account
  // is passed into the metadata request.
  EXPECT_EQ(store->metadataInputs[1].Account.DirectoryServicesID, "77");
}

// The back buttons walk from "download" to "version", then "search", then "login". The lists and
// the search term survive each step, and no store call is made.
TEST_F(SearchPagesTest, BackButtons) {
  setApps({storeApp(1, "Alpha")});
  setVersions(storeApp(1, "Alpha"), {"800"});
  widgets.searchTerm.setText("alp");
  showPage("download");
  clickOn(widgets.downloadBar.navigation());
  EXPECT_EQ(state().currentPage, "version");
  EXPECT_TRUE(showsText("800"));
  clickOn(widgets.versionBar.navigation());
  EXPECT_EQ(state().currentPage, "search");
  EXPECT_TRUE(showsText("Alpha"));
  EXPECT_EQ(widgets.searchTerm.text(), "alp");
  clickOn(widgets.searchBar.navigation());
  EXPECT_EQ(state().currentPage, "login");
  EXPECT_TRUE(store->calls().empty());
}

}  // namespace
}  // namespace app::testing
