// Drives the application's pages without a display: the real router, the real job worker,
// a real ImGui context with real fonts, and a backend client that the test fills in.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/backend.h"
#include "app/dependencies.h"
#include "app/jobs.h"
#include "app/locale.h"
#include "app/page_state.h"
#include "app/pages/skeleton.h"
#include "app/pages/widgets.h"
#include "app/router.h"
#include "app/texts.h"
#include "pkg/util/operatingsystem.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/headless.h"
#include "ui/back_icon.h"

namespace app::testing {

// The product account service as the test wants it to answer. Unset answers fail the test.
class FakeKesp : public pb::KespAClient {
 public:
  std::function<util::Result<pb::Token>(const pb::KespSigninSendCodeI&)> sendCode;
  std::function<util::Result<pb::Token>(const pb::KespSigninI&)> signin;
  std::function<util::Result<pb::KespUser>(const pb::Token&)> getAuth;
  std::function<util::Result<pb::Token>(const pb::Token&)> vipChatToken;

  util::Result<pb::Token> KespSigninSendCode(grpc::ClientContext*, const pb::KespSigninSendCodeI& in,
                                             const grpc::StubOptions&) const override {
    note("KespSigninSendCode");
    std::lock_guard lock(mu_);
    sendCodeRequests.push_back(in);
    if (!sendCode) return missing();
    return sendCode(in);
  }
  util::Result<pb::Token> KespSignin(grpc::ClientContext*, const pb::KespSigninI& in,
                                     const grpc::StubOptions&) const override {
    note("KespSignin");
    std::lock_guard lock(mu_);
    signinRequests.push_back(in);
    if (!signin) return missing();
    return signin(in);
  }
  util::Result<pb::KespUser> KespGetAuth(grpc::ClientContext*, const pb::Token& in,
                                         const grpc::StubOptions&) const override {
    note("KespGetAuth");
    std::lock_guard lock(mu_);
    getAuthRequests.push_back(in);
    if (!getAuth) return missing();
    return getAuth(in);
  }
  util::Result<pb::Token> KespGetVIPChatToken(grpc::ClientContext*, const pb::Token& in,
                                              const grpc::StubOptions&) const override {
    note("KespGetVIPChatToken");
    if (!vipChatToken) return missing();
    return vipChatToken(in);
  }
  // The application never deletes accounts.
  util::Result<pb::Token> KespDeleteSendCode(grpc::ClientContext*, const pb::KespDeleteSendCodeI&,
                                             const grpc::StubOptions&) const override {
    note("KespDeleteSendCode");
    return missing();
  }
  util::Result<pb::Empty> KespDeleteAccount(grpc::ClientContext*, const pb::KespDeleteAccountI&,
                                            const grpc::StubOptions&) const override {
    note("KespDeleteAccount");
    return missing();
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  mutable std::vector<pb::KespSigninSendCodeI> sendCodeRequests;
  mutable std::vector<pb::KespSigninI> signinRequests;
  mutable std::vector<pb::Token> getAuthRequests;

 private:
  void note(const char* name) const {
    std::lock_guard lock(mu_);
    calls_.push_back(name);
  }
  static std::unexpected<util::Error> missing() {
    ADD_FAILURE() << "unexpected backend call";
    return util::fail(util::newError("unexpected backend call"));
  }
  mutable std::mutex mu_;
  mutable std::vector<std::string> calls_;
};

inline ui::testing::Headless& headless() {
  static ui::testing::Headless* h = new ui::testing::Headless({800, 600}, 1, allFixedTexts());
  return *h;
}

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool once = [] {
      dependencies.OS = util::NewOperatingSystem();
      auto icon = ui::Icon::fromIconVG(ui::backIconData());
      if (icon) backIcon = *icon;
      startJobWorker();
      return true;
    }();
    (void)once;
    // The worker is idle between tests: the globals can be reset without a race.
    waitIdle();
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    fake = std::make_shared<FakeKesp>();
    kespClient.reset();
    factoryCalls = 0;
    kespFactory() = [this]() -> util::Result<std::shared_ptr<pb::KespAClient>> {
      factoryCalls++;
      return std::shared_ptr<pb::KespAClient>(fake);
    };
    withState([](PageState& s) { s = PageState{}; });
    isChinese = false;
    for (ui::Editor* e : {&widgets.signinEmail, &widgets.signinCode}) e->setText("");
    for (ui::Clickable* c : {&widgets.getCode, &widgets.signin, &widgets.got, &widgets.signinBar.navigation()})
      while (c->clicked()) {
      }
  }
  void TearDown() override {
    waitIdle();
    unsetenv("XDG_CONFIG_HOME");
  }

  // Waits until every job handed over so far has run.
  static void waitIdle() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (jobs.outstanding() > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(jobs.outstanding(), 0) << "a job did not finish";
  }

  void draw(int n = 1) {
    for (int i = 0; i < n; i++) headless().frame([](const ui::Context& gtx) { frame(gtx); });
  }

  // A real left click in the middle of where c was last laid out, then frames until the
  // input is used up and one more, whose Action takes the click; then waits for the jobs it
  // started and draws once more.
  void clickOn(ui::Clickable& c) {
    ui::Rect r = c.lastRect();
    ASSERT_GT(r.w, 0) << c.name() << " was never laid out";
    headless().queueClick(float(r.x + r.w / 2), float(r.y + r.h / 2));
    headless().settle([](const ui::Context& gtx) { frame(gtx); }, 1);
    waitIdle();
    draw();
  }

  void showPage(const std::string& page) {
    withState([&](PageState& s) { s.currentPage = page; });
    draw();
  }

  static std::vector<std::string> shown() { return shownTexts(); }
  static bool showsText(const std::string& t) {
    auto v = shownTexts();
    return std::find(v.begin(), v.end(), t) != v.end();
  }
  static int vertices() {
    ImDrawData* d = headless().host().drawData();
    return d ? d->TotalVtxCount : 0;
  }
  static PageState state() { return snapshotState(); }

  std::string tokenFile() const { return config / ".kesp"; }

  testsupport::TempDir config;
  std::shared_ptr<FakeKesp> fake;
  int factoryCalls = 0;
};

}  // namespace app::testing
