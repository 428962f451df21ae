// The pages under the keyboard alone, with key events as the window delivers them: a page
// with fields opens with its first field taking the keyboard, Tab and Shift+Tab move between
// the fields, Return presses the page's button, Return and Escape answer the message page,
// and the busy page takes no keys.
#include <GLFW/glfw3.h>

#include "app/page_keys.h"
#include "tests/app/pages/store_pages_fixture.h"

namespace app::testing {
namespace {

class KeysTest : public StorePagesTest {
 protected:
  void SetUp() override {
    StorePagesTest::SetUp();
    fake->sendCode = [](const pb::KespSigninSendCodeI&) -> util::Result<pb::Token> {
      return pb::Token{.Token_ = "code-token", .XXX_unrecognized = {}};
    };
    fake->signin = [](const pb::KespSigninI&) -> util::Result<pb::Token> {
      return util::fail(util::newError("wrong code"));
    };
    store->login = [](const appstore::LoginInput&) -> util::Result<appstore::LoginOutput> {
      return util::fail(util::newError("bad username or password"));
    };
    store->search = [](const appstore::SearchInput&) -> util::Result<appstore::SearchOutput> {
      return appstore::SearchOutput{.Count = 1, .Results = {storeApp(1, "Alpha")}};
    };
  }

  void type(const std::u32string& text) {
    for (char32_t c : text) headless().input().character(c);
  }
  void press(int key, bool shift = false) {
    auto& in = headless().input();
    if (shift) in.key(GLFW_KEY_LEFT_SHIFT, true);
    in.key(key, true);
    in.key(key, false);
    if (shift) in.key(GLFW_KEY_LEFT_SHIFT, false);
  }
  // Frames until the queued keys are used up, then the jobs they started, then one more frame.
  void settle() {
    headless().settle([](const ui::Context& gtx) { frame(gtx); }, 1);
    waitIdle();
    draw();
  }
};

// Typing at once after a page opens fills its first field.
TEST_F(KeysTest, APageWithFieldsOpensWithItsFirstFieldTakingTheKeyboard) {
  const std::pair<std::string, ui::Editor*> pages[] = {
      {"signinsendcode", &widgets.signinEmail}, {"signin", &widgets.signinCode}, {"login", &widgets.loginEmail},
      {"authcode", &widgets.authCode},          {"search", &widgets.searchTerm},
  };
  for (const auto& [page, field] : pages) {
    showPage(page);
    type(U"typed at once");
    settle();
    EXPECT_EQ(field->text(), "typed at once") << page;
  }
  for (ui::Editor* e : {&widgets.loginPassword, &widgets.loginPassphrase}) EXPECT_EQ(e->text(), "");
}

// The Apple ID password typed after the e-mail address and Tab lands in the password field,
// never in the e-mail address; Tab after the last field wraps to the first, Shift+Tab before
// the first wraps to the last. A field that Tab reaches has its text selected.
TEST_F(KeysTest, TabAndShiftTabMoveBetweenTheLoginFieldsAndTypeNothing) {
  showPage("login");
  type(U"jane@example.com");
  press(GLFW_KEY_TAB);
  type(U"apple secret");
  press(GLFW_KEY_TAB);
  type(U"device pass");
  settle();
  EXPECT_EQ(widgets.loginEmail.text(), "jane@example.com");
  EXPECT_EQ(widgets.loginPassword.text(), "apple secret");
  EXPECT_EQ(widgets.loginPassphrase.text(), "device pass");

  struct Case {
    std::vector<std::pair<int, bool>> keys;  // key, with Shift
    ui::Editor* reached;
  };
  const Case cases[] = {
      {{{GLFW_KEY_TAB, false}}, &widgets.loginEmail},                       // past the last: the first
      {{{GLFW_KEY_TAB, true}}, &widgets.loginPassphrase},                   // before the first: the last
      {{{GLFW_KEY_TAB, true}, {GLFW_KEY_TAB, true}}, &widgets.loginEmail},  // two back
      {{{GLFW_KEY_TAB, false}, {GLFW_KEY_TAB, false}}, &widgets.loginPassphrase},
  };
  for (const auto& c : cases) {
    for (auto [key, shift] : c.keys) press(key, shift);
    type(U"x");
    settle();
    EXPECT_EQ(c.reached->text(), "x") << c.reached->name();
  }
  EXPECT_EQ(widgets.loginPassword.text(), "apple secret");
}

// Return and the keypad's Enter in a field press the page's button, with the checks and the
// job of a click.
TEST_F(KeysTest, ReturnInAFieldPressesThePagesButton) {
  struct Case {
    std::string page;
    std::vector<ui::Editor*> fields;  // filled, then Return in the last
    std::function<size_t()> jobs;     // the calls that the button's job made so far
  };
  const Case cases[] = {
      {"signinsendcode", {&widgets.signinEmail}, [&] { return fake->sendCodeRequests.size(); }},
      {"signin", {&widgets.signinCode}, [&] { return fake->signinRequests.size(); }},
      {"login",
       {&widgets.loginEmail, &widgets.loginPassword, &widgets.loginPassphrase},
       [&] { return store->logins.size(); }},
      {"authcode", {&widgets.authCode}, [&] { return store->logins.size(); }},
      {"search", {&widgets.searchTerm}, [&] { return store->searches.size(); }},
  };
  for (int key : {GLFW_KEY_ENTER, GLFW_KEY_KP_ENTER}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.page + (key == GLFW_KEY_ENTER ? " Return" : " keypad Enter"));
      for (ui::Editor* e : c.fields) e->setText("");
      showPage(c.page);
      size_t before = c.jobs();
      for (ui::Editor* e : c.fields) {
        type(U"v");
        if (e != c.fields.back()) press(GLFW_KEY_TAB);
      }
      press(key);
      settle();
      EXPECT_EQ(c.jobs(), before + 1);
      for (ui::Editor* e : c.fields) EXPECT_EQ(e->text(), "v") << e->name();
      withState([](PageState& s) { s.errorText.clear(); });
    }
  }
  ASSERT_FALSE(fake->sendCodeRequests.empty() || store->logins.empty() || store->searches.empty());
  EXPECT_EQ(fake->sendCodeRequests.back().Email, "v");
  EXPECT_EQ(store->logins.back().Email, "v");
  EXPECT_EQ(store->logins.back().Password, "v");
  EXPECT_EQ(store->searches.back().Term, "v");
}

TEST_F(KeysTest, ReturnChecksTheFieldsAsTheButtonDoes) {
  showPage("login");
  type(U"jane@example.com");
  press(GLFW_KEY_TAB);
  type(U"apple secret");
  press(GLFW_KEY_ENTER);  // in the password field, the passphrase still empty
  settle();
  EXPECT_EQ(state().errorText, "You forgot something");
  EXPECT_TRUE(store->logins.empty());
}

TEST_F(KeysTest, ReturnAndEscapeAnswerTheMessageAsGotDoes) {
  for (int key : {GLFW_KEY_ENTER, GLFW_KEY_KP_ENTER, GLFW_KEY_ESCAPE}) {
    withState([](PageState& s) {
      s.currentPage = "search";
      s.errorText = "bad username or password";
    });
    draw();
    press(key);
    settle();
    EXPECT_EQ(state().errorText, "") << key;
    EXPECT_TRUE(showsText("Search")) << key;
  }
}

// Keys while a job runs go nowhere: not into the fields, and no Return waits to press the
// button once the page is back.
TEST_F(KeysTest, TheBusyPageTakesNoKeys) {
  showPage("search");
  type(U"alpha");
  settle();
  withState([](PageState& s) { s.busy = true; });
  draw();
  type(U"more");
  press(GLFW_KEY_TAB);
  press(GLFW_KEY_ENTER);
  settle();
  withState([](PageState& s) { s.busy = false; });
  draw();
  settle();
  EXPECT_EQ(widgets.searchTerm.text(), "alpha");
  EXPECT_TRUE(store->searches.empty());
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

// The window's smallest size holds every named page whole: laid out at exactly that size,
// the foot of each page's card (its last button or note) lies inside the window, in both
// languages, and the initial size is not below it.
TEST_F(KeysTest, TheMinimumWindowHoldsEveryPageWhole) {
  for (bool zh : {false, true}) {
    isChinese = zh;
    ui::Size min;
    headless().frame([&](const ui::Context& gtx) { min = pagesMinimumSize(gtx, {800, 600}); });
    SCOPED_TRACE(std::to_string(min.w) + "x" + std::to_string(min.h) + (zh ? " zh" : " en"));
    EXPECT_GE(min.w, 400);
    EXPECT_LE(min.w, 800);
    EXPECT_LE(min.h, 600);
    const ui::Size initial = headless().size;
    headless().size = min;
    const std::pair<std::string, ui::Clickable*> pages[] = {
        {"signinsendcode", &widgets.getCode}, {"signin", &widgets.signin}, {"login", &widgets.login},
        {"authcode", &widgets.authLogin},     {"search", &widgets.search}, {"download", &widgets.download},
        {"account", &widgets.start},          {"vipchat", &widgets.copy2},
    };
    // Each page drawn in a window of that width but far taller: the lowest thing drawn
    // above the background (which fills the window to its foot) lies within the minimum
    // height, and the tallest page reaches within its bottom margin of it.
    constexpr int kTall = 3000;
    auto lowestDrawn = [] {
      float y = 0;
      ImDrawData* d = headless().host().drawData();
      for (int i = 0; d && i < d->CmdListsCount; i++)
        for (const auto& v : d->CmdLists[i]->VtxBuffer)
          if (v.pos.y < kTall - 1) y = std::max(y, v.pos.y);
      return y;
    };
    headless().size = {min.w, kTall};
    float tallest = 0;
    for (const auto& [page, lowest] : pages) {
      showPage(page);
      ui::Rect r = lowest->lastRect();
      EXPECT_GT(r.w, 0) << page;
      EXPECT_LE(r.x + r.w, min.w) << page;
      if (page == "search") {  // its list takes what is left, so its card reaches the foot
        EXPECT_LE(r.y + r.h, min.h) << page;
        continue;
      }
      EXPECT_LE(lowestDrawn(), float(min.h)) << page;
      tallest = std::max(tallest, lowestDrawn());
    }
    EXPECT_GT(tallest, float(min.h - 15)) << "the pages need less than the minimum height";
    headless().size = initial;
  }
}

}  // namespace
}  // namespace app::testing
