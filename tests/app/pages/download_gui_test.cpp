// The page "download": its labels and texts, the download job with purchase-then-retry, the
// signature step and its replacement text, and the download directory rule.
#include <filesystem>

#include "app/download_dir.h"
#include "app/settings.h"
#include "tests/app/pages/store_pages_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace app::testing {
namespace {

// The directory is XDG_DOWNLOAD_DIR when it is absolute after expanding a leading "~" or "$HOME"
// with the home directory, else home plus "/Downloads". For example "$HOMEX/dl" is not a "$HOME"
// prefix and falls back to "/home/u/Downloads"; an empty home and empty value give plain
// "Downloads".
TEST(DownloadDirectory, FollowsXdgDownloadDirWhenItIsAbsolute) {
  struct Case {
    std::string xdg, home, want;
  };
  const Case cases[] = {
      {"", "/home/u", "/home/u/Downloads"},
      {"/data/dl", "/home/u", "/data/dl"},
      {"~/dl", "/home/u", "/home/u/dl"},
      {"$HOME/Téléchargements", "/home/u", "/home/u/Téléchargements"},
      {"~", "/home/u", "/home/u"},
      {"relative/dl", "/home/u", "/home/u/Downloads"},
      {"~/dl", "", "/dl"},  // an empty home leaves the rest
      {"$HOMEX/dl", "/home/u", "/home/u/Downloads"},
      {"", "", "Downloads"},
  };
  for (const auto& c : cases) EXPECT_EQ(userDownloadDirectory(c.xdg, c.home), c.want) << c.xdg << " | " << c.home;
}

class DownloadPageTest : public StorePagesTest {
 protected:
  // Points the download directory at an existing folder and selects app 42, version "801", shown
  // as "1.2.3", the values the checks below expect.
  void SetUp() override {
    StorePagesTest::SetUp();
    dl_ = tmp_ / "srv/dl";
    std::filesystem::create_directories(dl_);
    dependencies.DownloadDirectory = dl_;
    withState([](PageState& s) {
      s.selectedApp = storeApp(42, "Example");
      s.selectedVersionID = "801";
      s.selectedDisplayVersion = "1.2.3";
    });
  }
  // One sinf with the given ID, so a replication can be traced to the download that produced it.
  static util::Result<appstore::DownloadOutput> downloaded(std::string path, int64_t sinfId = 0) {
    return appstore::DownloadOutput{.DestinationPath = std::move(path),
                                    .Sinfs = {appstore::Sinf{.ID = sinfId, .Data = "sinf"}}};
  }
  testsupport::TempDir tmp_;
  std::string dl_;
};

TEST_F(DownloadPageTest, TextsInBothLanguages) {
  for (bool zh : {false, true}) {
    isChinese = zh;
    showPage("download");
    // Title, display version, download directory, then the button label.
    EXPECT_EQ(shown(), (std::vector<std::string>{zh ? "下载" : "Download", "1.2.3", dl_, zh ? "下载" : "Download"}));
    EXPECT_EQ(widgets.downloadBar.navigationIcon(), &backIcon);
  }
}

TEST_F(DownloadPageTest, DownloadOutcomes) {
  const std::string url = app::settings::current().productPageUrl;
  const std::string done_en =
      "Download successful. For instructions on installing the app on your device, please refer to the FAQ at " + url +
      ".";
  const std::string done_zh = "下载成功。如何安装到设备上，请查看 " + url + " 的问答。";
  const std::string exists_en =
      "If the ipa file to be downloaded already exists in the target directory, you must delete it before "
      "downloading.";
  const std::string exists_zh = "如果目标目录内已有要下载的 ipa 文件，必须先删除再下载。";
  using DL = util::Result<appstore::DownloadOutput>;
  struct Case {
    std::string name;
    bool zh;
    std::vector<DL> downloads;
    bool purchaseFails;
    util::Status replicate;
    std::string page, message;
    std::vector<std::string> calls;
  };
  // A licence error, wrapped or not, leads to Purchase and one more Download; a failed purchase
  // ends on the login page without a message. The zip-open failure from ReplicateSinf is replaced
  // by the "already exists" text, but the same words from Download are shown as they are.
  const std::vector<Case> cases = {
      {"success",
       false,
       {downloaded("/srv/dl/a.ipa")},
       false,
       {},
       "download",
       done_en,
       {"AccountInfo", "Download", "ReplicateSinf"}},
      {"success zh",
       true,
       {downloaded("/srv/dl/a.ipa")},
       false,
       {},
       "download",
       done_zh,
       {"AccountInfo", "Download", "ReplicateSinf"}},
      {"licence then purchase",
       false,
       {util::fail(licenseRequiredWrapped()), downloaded("/srv/dl/second.ipa", 9)},
       false,
       {},
       "download",
       done_en,
       {"AccountInfo", "Download", "Purchase", "Download", "ReplicateSinf"}},
      {"purchase fails",
       false,
       {util::fail(appstore::ErrLicenseIsRequired)},
       true,
       {},
       "login",
       "",
       {"AccountInfo", "Download", "Purchase"}},
      {"second download fails",
       false,
       {util::fail(appstore::ErrLicenseIsRequired), util::fail(appstore::ErrLicenseIsRequired)},
       false,
       {},
       "download",
       "license is required",
       {"AccountInfo", "Download", "Purchase", "Download"}},
      {"package cannot be opened",
       false,
       {downloaded("/srv/dl/a.ipa")},
       false,
       util::fail(util::newError("failed to open zip reader: zip: not a valid zip file")),
       "download",
       exists_en,
       {"AccountInfo", "Download", "ReplicateSinf"}},
      {"package cannot be opened zh",
       true,
       {downloaded("/srv/dl/a.ipa")},
       false,
       util::fail(util::newError("failed to open zip reader: zip: not a valid zip file")),
       "download",
       exists_zh,
       {"AccountInfo", "Download", "ReplicateSinf"}},
      {"the same words from Download",
       false,
       {util::fail(util::newError("failed to open zip reader"))},
       false,
       {},
       "download",
       "failed to open zip reader",
       {"AccountInfo", "Download"}},
      {"other signature failure",
       false,
       {downloaded("/srv/dl/a.ipa")},
       false,
       util::fail(util::newError("failed to write sinf: disk full")),
       "download",
       "failed to write sinf: disk full",
       {"AccountInfo", "Download", "ReplicateSinf"}},
  };
  for (const auto& c : cases) {
    // A fresh store for each case, so its call list and recorded downloads hold that case's calls
    // alone.
    store = std::make_shared<ScriptedStore>();
    dependencies.AppStore = store;
    isChinese = c.zh;
    auto answers = std::make_shared<std::vector<DL>>(c.downloads);
    // Each Download call takes the next scripted answer, so the list's order is the call order.
    store->download = [answers](const appstore::DownloadInput&) {
      DL a = answers->front();
      answers->erase(answers->begin());
      return a;
    };
    // Captures the case by reference; clickOn waits for the job, so the loop never moves on while
    // the job can still call it.
    store->purchase = [&c](const appstore::PurchaseInput&) -> util::Status {
      if (c.purchaseFails) return util::fail(util::newError("purchase failed"));
      return {};
    };
    store->replicateSinf = [&c](const appstore::ReplicateSinfInput&) { return c.replicate; };
    showPage("download");
    clickOn(widgets.download);
    EXPECT_EQ(state().currentPage, c.page) << c.name;
    EXPECT_EQ(state().errorText, c.message) << c.name;
    EXPECT_EQ(store->calls(), c.calls) << c.name;
    EXPECT_FALSE(state().busy) << c.name;
    // Every Download of a case, first or retry, gets the same app, version, directory and account.
    for (const auto& in : store->downloads) {
      EXPECT_EQ(in.App.ID, 42) << c.name;
      EXPECT_EQ(in.ExternalVersionID, "801") << c.name;
      EXPECT_EQ(in.OutputPath, dl_) << c.name;
      EXPECT_FALSE(in.Progress) << c.name;
      EXPECT_EQ(in.Account.Email, "apple@x.org") << c.name;
    }
    if (!store->replications.empty()) {
      // The result of the download that succeeded.
      const auto& r = store->replications[0];
      // Only the licence case's second download returns "second.ipa" with sinf 9; every other
      // success returns "a.ipa" with sinf 0.
      EXPECT_EQ(r.PackagePath, c.name == "licence then purchase" ? "/srv/dl/second.ipa" : "/srv/dl/a.ipa") << c.name;
      ASSERT_EQ(r.Sinfs.size(), 1u);
      EXPECT_EQ(r.Sinfs[0].ID, c.name == "licence then purchase" ? 9 : 0) << c.name;
    }
    // Clears the message and returns to download so the next case starts from the same page.
    withState([](PageState& s) {
      s.errorText.clear();
      s.currentPage = "download";
    });
  }
}

TEST_F(DownloadPageTest, AfterGotTheSamePageCanDownloadAgain) {
  store->download = [](const appstore::DownloadInput&) { return downloaded("/srv/dl/a.ipa"); };
  store->replicateSinf = [](const appstore::ReplicateSinfInput&) { return util::Status{}; };
  showPage("download");
  clickOn(widgets.download);
  // The success notice is itself shown as the error text, so it is not empty after a good
  // download.
  EXPECT_NE(state().errorText, "");
  dismiss();
  EXPECT_TRUE(showsText("1.2.3"));
  clickOn(widgets.download);
  // The store is not replaced between the clicks, so both downloads are counted.
  EXPECT_EQ(store->downloads.size(), 2u);
}

TEST_F(DownloadPageTest, AMissingDownloadDirectoryIsCreatedBeforeTheDownload) {
  // Without it, Download would write the package as a file named like the directory.
  const std::string nested = tmp_ / "home/user/Downloads";
  dependencies.DownloadDirectory = nested;
  bool wasDirectory = false;
  store->download = [&](const appstore::DownloadInput& in) {
    // Checked when Download is called, so the folder must exist before the call, not only
    // afterwards.
    wasDirectory = std::filesystem::is_directory(in.OutputPath);
    return downloaded(in.OutputPath + "/a.ipa");
  };
  store->replicateSinf = [](const appstore::ReplicateSinfInput&) { return util::Status{}; };
  showPage("download");
  clickOn(widgets.download);
  EXPECT_TRUE(wasDirectory);
  EXPECT_EQ(state().errorText, downloadDoneNotice(false));
  ASSERT_EQ(store->downloads.size(), 1u);
  EXPECT_EQ(store->downloads[0].OutputPath, nested);
}

TEST_F(DownloadPageTest, ADownloadDirectoryThatCannotBeCreatedIsReportedWithoutDownloading) {
  // "plain" is an ordinary file, so creating "plain/dl" under it fails with "Not a directory".
  ASSERT_TRUE(testsupport::writeWholeFile(tmp_ / "plain", "a file", 0644));
  dependencies.DownloadDirectory = tmp_ / "plain/dl";
  showPage("download");
  clickOn(widgets.download);
  EXPECT_EQ(state().errorText, "failed to create download directory: mkdir " + (tmp_ / "plain") + ": Not a directory");
  // Only AccountInfo ran: the folder check comes after it and before Download.
  EXPECT_EQ(store->calls(), (std::vector<std::string>{"AccountInfo"}));
  EXPECT_FALSE(state().busy);
}

}  // namespace
}  // namespace app::testing
