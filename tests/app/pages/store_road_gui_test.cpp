// The Apple login, search, version and download pages against the real store client over
// HTTPS with the fake store on loopback, the account kept by the credentials store's file
// backend under the passphrase typed on "login".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/texts.h"
#include "pkg/credstore/credstore.h"
#include "pkg/http/cookiejar.h"
#include "pkg/keychain/keychain.h"
#include "pkg/util/machine.h"
#include "pkg/zip/zip.h"
#include "tests/app/pages/store_pages_fixture.h"
#include "tests/fakes/store/fake_store.h"
#include "tests/fakes/store/scenario.h"
#include "tests/support/https_server.h"
#include "tests/support/machine_os.h"

namespace app::testing {
namespace {

// A small package: the app's Info.plist and its executable.
void writePackage(const std::string& path) {
  // Truncating on open replaces any package with this name, and mode 0644 keeps it readable for
  // the fake store, which the scenario points at through these file names.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  auto w = zip::Writer::onFd(fd);
  ASSERT_TRUE(w) << w.error().text();
  // The executable named in this Info.plist, "Example", is the entry created next, and the test
  // later expects the signature file under SC_Info to carry that same name.
  ASSERT_TRUE(w->create("Payload/Example.app/Info.plist"));
  ASSERT_TRUE(
      w->write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>Example</string></dict></plist>"));
  ASSERT_TRUE(w->create("Payload/Example.app/Example"));
  ASSERT_TRUE(w->write("executable bytes"));
  // The archive is complete only after finish succeeds, and the descriptor is closed only after
  // that.
  ASSERT_TRUE(w->finish());
  ::close(fd);
}

// Every name beginning with a dot is skipped, which drops "." and "..". The sort gives a stable
// order, and a directory that cannot be opened yields an empty list.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The real store client runs against the fake store, with cookies, the credential files and the
// download directory all kept inside a fresh temporary home for each test.
class StoreRoadTest : public StorePagesTest {
 protected:
  void SetUp() override {
    StorePagesTest::SetUp();
    // Both packages must exist before the scenario is parsed, because the scenario names them
    // relative to home.path().
    writePackage(home / "1.0.ipa");
    writePackage(home / "1.1.ipa");
    // One account with a two-factor code and one free app with versions 800 ("1.0") and 801
    // ("1.1"). The version page is expected to list them in this order.
    auto scenario = fakes::Scenario::parse(R"({
      "accounts": [{"appleId": "Jane@Example.com", "password": "secret", "authCode": "123456",
                    "dsPersonId": "1000000001", "firstName": "Jane", "lastName": "Doe"}],
      "apps": [{"id": 42, "bundleId": "com.example.app", "name": "Example", "version": "1.1", "price": 0,
                "versions": [{"id": 800, "displayVersion": "1.0", "releaseDate": "2020-01-01T00:00:00Z",
                              "package": "1.0.ipa"},
                             {"id": 801, "displayVersion": "1.1", "releaseDate": "2021-01-01T00:00:00Z",
                              "package": "1.1.ipa"}]}]
    })",
                                           home.path());
    ASSERT_TRUE(scenario) << scenario.error().text();
    auto fs = fakes::FakeStore::start({.certPath = std::string(TESTPKI_DIR) + "/server.pem",
                                       .keyPath = std::string(TESTPKI_DIR) + "/server-key.pem",
                                       .port = 18443});
    ASSERT_TRUE(fs) << fs.error().text();
    fakeStore = std::move(*fs);
    // Requests without a specific handler are answered from the scenario. The lambda holds its own
    // copy of the parsed scenario, so it outlives this local.
    fakeStore->setFallback([s = *scenario](const fakes::RecordedRequest& r) { return s->answer(r); });

    auto os = util::NewOperatingSystem();
    auto machine = util::machine::New(os);
    auto jar = http::openCookieJar(util::NewOperatingSystem(), home / "cookies");
    ASSERT_TRUE(jar) << jar.error().text();
    credstore::Config config;
    // Only the file backend is allowed, so the account lands in files under home. The passphrase
    // callback is asked each time it is needed, so it returns whatever passphrase is set at that
    // moment.
    config.allowedBackends = {std::string(credstore::kFileBackend)};
    config.serviceName = "wendlecrest-auth.service";
    config.fileDir = home.path();
    config.filePasswordFunc = [](const std::string&) { return keychainPassphrase().get(); };
    auto ring = credstore::Open(util::NewOperatingSystem(), config);
    ASSERT_TRUE(ring) << ring.error().text();
    // The pages use this client through dependencies, and realStore keeps it so the test can
    // repeat a download directly.
    realStore = appstore::NewAppStore(keychain::New(std::move(*ring)), *jar, os, machine, testsupport::storeHosts(),
                                      testsupport::storeClientOptions());
    dependencies.AppStore = realStore;
    // mkdir succeeds only because the temporary home is new, so "dl" cannot exist yet.
    ASSERT_EQ(::mkdir((home / "dl").c_str(), 0700), 0);
    dependencies.DownloadDirectory = home / "dl";
  }
  void TearDown() override {
    StorePagesTest::TearDown();
    if (fakeStore) fakeStore->stop();
  }

  testsupport::TempDir home;
  std::unique_ptr<fakes::FakeStore> fakeStore;
  std::shared_ptr<appstore::AppStore> realStore;
};

TEST_F(StoreRoadTest, FromLoginToAPackageWithItsSignatureData) {
  widgets.loginEmail.setText("Jane@Example.com");
  widgets.loginPassword.setText("secret");
  widgets.loginPassphrase.setText("device secret");
  showPage("login");
  clickOn(widgets.login);
  ASSERT_EQ(state().errorText, "");
  ASSERT_EQ(state().currentPage, "authcode");

  widgets.authCode.setText("123456");
  clickOn(widgets.authLogin);
  ASSERT_EQ(state().errorText, "");
  ASSERT_EQ(state().currentPage, "search");

  widgets.searchTerm.setText("exam");
  clickOn(widgets.search);
  ASSERT_EQ(state().errorText, "");
  ASSERT_EQ(state().apps.size(), 1u);
  EXPECT_TRUE(showsText("Example"));

  // Not owned yet: the licence is obtained, then the list comes.
  clickRow(false, 0);
  ASSERT_EQ(state().errorText, "");
  ASSERT_EQ(state().currentPage, "version");
  // Versions appear as external identifiers in scenario order. A single Buy request shows the
  // licence was obtained exactly once, before the list appeared.
  EXPECT_EQ(state().versionIDs, (std::vector<std::string>{"800", "801"}));
  EXPECT_EQ(fakeStore->requests(fakes::Endpoint::Buy).size(), 1u);

  // Row 0 of the version list is 800, so display version "1.0" is selected.
  clickRow(true, 0);
  ASSERT_EQ(state().errorText, "");
  ASSERT_EQ(state().currentPage, "download");
  EXPECT_EQ(state().selectedDisplayVersion, "1.0");
  EXPECT_TRUE(showsText(home / "dl"));

  clickOn(widgets.download);
  EXPECT_EQ(state().errorText, downloadDoneNotice(false));
  EXPECT_EQ(state().currentPage, "download");
  // The first download must leave exactly one file in the empty directory.
  auto files = filesIn(home / "dl");
  ASSERT_EQ(files.size(), 1u);
  auto reader = zip::Reader::openFile(testsupport::machineOS(), home / ("dl/" + files[0]));
  ASSERT_TRUE(reader) << reader.error().text();
  std::vector<std::string> names;
  for (const auto& e : reader->entries()) names.push_back(e.name);
  // Besides the original entries, the stored package gains iTunesMetadata.plist and a .sinf named
  // after the bundle executable.
  EXPECT_NE(std::find(names.begin(), names.end(), "iTunesMetadata.plist"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Payload/Example.app/SC_Info/Example.sinf"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Payload/Example.app/Example"), names.end());
  reader->close();

  // Again into the same directory: the page shows what the store client gives.
  dismiss();
  // A second download into the same directory. Its outcome is not fixed here, only that it matches
  // the direct call below.
  clickOn(widgets.download);
  std::string second = state().errorText;
  EXPECT_EQ(state().currentPage, "download");
  auto info = realStore->AccountInfo();
  ASSERT_TRUE(info) << info.error().text();
  // The same download of version 800 is repeated through the client. Each outcome is mapped to a
  // notice: a download error gives its own text, and a success gives the done notice.
  auto out = realStore->Download({.Account = info->Account,
                                  .App = state().selectedApp,
                                  .OutputPath = home / "dl",
                                  .Progress = nullptr,
                                  .ExternalVersionID = "800"});
  std::string direct;
  if (!out) {
    direct = out.error().text();
  } else if (auto st = realStore->ReplicateSinf({.Sinfs = out->Sinfs, .PackagePath = out->DestinationPath}); !st) {
    // A ReplicateSinf failure whose text contains "failed to open zip reader" maps to the
    // package-exists notice, and any other failure keeps its text.
    direct = st.error().text().find("failed to open zip reader") != std::string::npos ? tr(texts::kPackageExists, false)
                                                                                      : st.error().text();
  } else {
    direct = downloadDoneNotice(false);
  }
  // The page's message after the second click must equal the mapped result of the direct call.
  EXPECT_EQ(second, direct);
}

}  // namespace
}  // namespace app::testing
