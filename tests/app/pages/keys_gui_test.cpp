// The pages under the keyboard alone, with key events as the window delivers them: a page
// with fields opens with its first field taking the keyboard (the two-factor code's with its
// kept code selected), Tab and Shift+Tab move through
// the fields and buttons, Escape leaves a field its keyboard, Return presses the page's
// button, Space and Return press a button that has the keyboard, which shows the focus mark,
// Return and Escape answer the message page (then what had the keyboard when the job started
// has it again, or the first empty field), a new code starts in an empty code field, and the
// busy page takes no keys.
#include <GLFW/glfw3.h>

#include "app/pages/page_keys.h"
#include "tests/app/pages/store_pages_fixture.h"
#include "tests/support/temp_dir.h"
#include "ui/layout.h"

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

// Typing at once after a page opens fills its first field: after the text the field kept from
// an earlier visit, but the two-factor code's field opens with its kept code selected, so the
// new code replaces it.
TEST_F(KeysTest, APageWithFieldsOpensWithItsFirstFieldTakingTheKeyboard) {
  struct Case {
    std::string page;
    ui::Editor* field;
    std::string kept, after;
  };
  const Case cases[] = {
      {"signinsendcode", &widgets.signinEmail, "", "typed at once"},
      {"signinsendcode", &widgets.signinEmail, "kept ", "kept typed at once"},
      {"signin", &widgets.signinCode, "kept ", "kept typed at once"},
      {"login", &widgets.loginEmail, "kept ", "kept typed at once"},
      {"authcode", &widgets.authCode, "", "typed at once"},
      {"authcode", &widgets.authCode, "123456", "typed at once"},
      {"search", &widgets.searchTerm, "kept ", "kept typed at once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page + " with \"" + c.kept + "\"");
    showPage("account");
    c.field->setText(c.kept);
    showPage(c.page);
    type(U"typed at once");
    settle();
    EXPECT_EQ(c.field->text(), c.after);
  }
  for (ui::Editor* e : {&widgets.loginPassword, &widgets.loginPassphrase}) EXPECT_EQ(e->text(), "");
}

// The two-factor road twice, by the keyboard: a login, the code, the search page, back to the
// login page and Return there: the store asks for a code again, and the new code typed at once
// is the one sent, not appended to the code of the first login.
TEST_F(KeysTest, ASecondTwoFactorLoginSendsTheNewCodeAlone) {
  store->login = [](const appstore::LoginInput& in) -> util::Result<appstore::LoginOutput> {
    if (in.AuthCode.empty()) return util::fail(appstore::ErrAuthCodeIsRequired);
    if (in.AuthCode.size() != 6) return util::fail(util::newError("wrong code"));
    return appstore::LoginOutput{};
  };
  showPage("account");
  showPage("login");
  type(U"jane@example.com");
  press(GLFW_KEY_TAB);
  type(U"apple secret");
  press(GLFW_KEY_TAB);
  type(U"device pass");
  press(GLFW_KEY_ENTER);
  settle();
  ASSERT_EQ(state().currentPage, "authcode");
  type(U"123456");
  press(GLFW_KEY_ENTER);
  settle();
  ASSERT_EQ(state().currentPage, "search");

  clickOn(widgets.searchBar.navigation());
  ASSERT_EQ(state().currentPage, "login");
  press(GLFW_KEY_ENTER);  // in the e-mail field, which has the keyboard as the page opens
  settle();
  ASSERT_EQ(state().currentPage, "authcode");
  EXPECT_EQ(widgets.authCode.text(), "123456");
  type(U"654321");
  press(GLFW_KEY_ENTER);
  settle();
  EXPECT_EQ(state().errorText, "");
  EXPECT_EQ(state().currentPage, "search");
  ASSERT_EQ(store->logins.size(), 4u);
  EXPECT_EQ(store->logins[2].AuthCode, "");
  EXPECT_EQ(store->logins[3].AuthCode, "654321");
  EXPECT_EQ(store->logins[3].Email, "jane@example.com");
  EXPECT_EQ(store->logins[3].Password, "apple secret");
}

// The Apple ID password typed after the e-mail address and Tab lands in the password field,
// never in the e-mail address; Tab after the last field goes on to the "Login" button and
// the back button and wraps to the first field, Shift+Tab before the first field goes back
// the same way to the last. A field that Tab reaches has its text selected; on a button, what
// is typed goes nowhere.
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
    bool typeOnTheWay;  // "x" after each key: on the buttons it goes nowhere
  };
  const std::pair<int, bool> tab{GLFW_KEY_TAB, false}, back{GLFW_KEY_TAB, true};
  const Case cases[] = {
      {{tab, tab, tab}, &widgets.loginEmail, true},          // past the last: "Login", back, the first
      {{back, back, back}, &widgets.loginPassphrase, true},  // before the first: back, "Login", the last
      {{back, back}, &widgets.loginEmail, false},            // two back
      {{tab, tab}, &widgets.loginPassphrase, false},
  };
  for (const auto& c : cases) {
    for (auto [key, shift] : c.keys) {
      press(key, shift);
      if (c.typeOnTheWay) type(U"x");
    }
    if (!c.typeOnTheWay) type(U"x");
    settle();
    EXPECT_EQ(c.reached->text(), "x") << c.reached->name();
  }
  EXPECT_EQ(widgets.loginPassword.text(), "apple secret");
  EXPECT_TRUE(store->logins.empty()) << "a key pressed the button";
}

// Escape in a field keeps the keyboard there: what is typed after it goes on into that field,
// and Tab and Shift+Tab go on from it. The Apple ID password never lands in the e-mail field.
TEST_F(KeysTest, EscapeInAFieldKeepsTheKeyboardThere) {
  showPage("account");
  showPage("login");
  type(U"jane");
  press(GLFW_KEY_ESCAPE);
  type(U"abc");
  press(GLFW_KEY_TAB);
  type(U"apple secret");
  settle();
  EXPECT_EQ(widgets.loginEmail.text(), "janeabc");
  EXPECT_EQ(widgets.loginPassword.text(), "apple secret");

  // From the password field: Escape, then Tab and Shift+Tab count from the password field
  // (Tab selects the text of the field it reaches, so "after" replaces it).
  for (auto [shift, reached] : {std::pair{false, &widgets.loginPassphrase}, std::pair{true, &widgets.loginEmail}}) {
    SCOPED_TRACE(shift ? "Shift+Tab" : "Tab");
    for (ui::Editor* e : {&widgets.loginEmail, &widgets.loginPassword, &widgets.loginPassphrase}) e->setText("kept");
    showPage("account");
    showPage("login");
    press(GLFW_KEY_TAB);
    type(U"!");
    press(GLFW_KEY_ESCAPE);
    type(U"?");
    press(GLFW_KEY_TAB, shift);
    type(U"after");
    settle();
    EXPECT_EQ(widgets.loginPassword.text(), "!?");
    EXPECT_EQ(reached->text(), "after");
  }
}

// Every page's fields and buttons in layout order, as Tab reaches them: the title bar's back
// button first, then the card's items from the top, the list rows last.
struct PageOrder {
  std::string page;
  std::function<std::vector<const void*>()> items;  // after the page's state is set
};

std::vector<PageOrder> pageOrders() {
  auto rows = [](bool versions) {
    std::vector<const void*> out;
    PageState s = snapshotState();
    for (const auto& c : versions ? s.versionClickables : s.appClickables) out.push_back(c.get());
    return out;
  };
  auto with = [](std::vector<const void*> a, const std::vector<const void*>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  return {
      {"signinsendcode",
       [] {
         return std::vector<const void*>{&widgets.signinEmail, &widgets.getCode};
       }},
      {"signin",
       [] {
         return std::vector<const void*>{&widgets.signinBar.navigation(), &widgets.signinCode, &widgets.signin};
       }},
      {"account",
       [] {
         return std::vector<const void*>{&widgets.vipChat, &widgets.start};
       }},
      {"vipchat",
       [] {
         return std::vector<const void*>{&widgets.vipchatBar.navigation(), &widgets.quelt, &widgets.copy1,
                                         &widgets.copy2};
       }},
      {"login",
       [] {
         return std::vector<const void*>{&widgets.loginBar.navigation(), &widgets.loginEmail, &widgets.loginPassword,
                                         &widgets.loginPassphrase, &widgets.login};
       }},
      {"authcode",
       [] {
         return std::vector<const void*>{&widgets.authcodeBar.navigation(), &widgets.authCode, &widgets.authLogin};
       }},
      {"search",
       [=] {
         return with({&widgets.searchBar.navigation(), &widgets.searchTerm, &widgets.search}, rows(false));
       }},
      {"version", [=] { return with({&widgets.versionBar.navigation()}, rows(true)); }},
      {"download",
       [] {
         return std::vector<const void*>{&widgets.downloadBar.navigation(), &widgets.download};
       }},
      {"error", [] { return std::vector<const void*>{&widgets.got}; }},
  };
}

class ButtonKeysTest : public KeysTest {
 protected:
  void SetUp() override {
    KeysTest::SetUp();
    setApps({storeApp(1, "Alpha"), storeApp(2, "Beta")});
    setVersions(storeApp(1, "Alpha"), {"800", "801"});
    withState([](PageState& s) { s.vipChatToken = "chat-token"; });
  }
  // Shows the page afresh (no page first), as it opens.
  void open(const std::string& page) {
    showPage("");
    withState([](PageState& s) { s.errorText.clear(); });
    draw();
    if (page == "error") {
      withState([](PageState& s) { s.errorText = "bad username or password"; });
      draw();
    } else {
      showPage(page);
    }
  }
  const void* current() { return headless().host().focus().current(); }
  // Tab until target has the keyboard (a bounded walk).
  ::testing::AssertionResult tabTo(const void* target) {
    for (int i = 0; i < 12 && current() != target; i++) {
      press(GLFW_KEY_TAB);
      settle();
    }
    if (current() == target) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "Tab never reached the button";
  }
};

// Tab goes from the page's first field (or, on a page without fields, from nothing) through
// the fields and buttons in layout order and wraps around; Shift+Tab goes the other way.
TEST_F(ButtonKeysTest, TabAndShiftTabGoThroughFieldsAndButtonsInLayoutOrder) {
  for (const auto& [page, items] : pageOrders()) {
    std::vector<const void*> order = items();
    const auto n = std::ptrdiff_t(order.size());
    for (bool back : {false, true}) {
      SCOPED_TRACE(page + (back ? " Shift+Tab" : " Tab"));
      open(page);
      // Where the walk starts: the first field, which has the keyboard, or before the first item.
      std::ptrdiff_t at = std::find(order.begin(), order.end(), current()) - order.begin();
      auto first = std::find_if(order.begin(), order.end(), [](const void* item) {
        for (const ui::Editor* e :
             {&widgets.signinEmail, &widgets.signinCode, &widgets.loginEmail, &widgets.authCode, &widgets.searchTerm})
          if (item == e) return true;
        return false;
      });
      EXPECT_EQ(at, first - order.begin()) << "the first field does not have the keyboard as the page opens";
      if (at == n) {
        EXPECT_EQ(current(), nullptr) << "something has the keyboard as the page opens";
        at = back ? n : -1;
      }
      for (std::ptrdiff_t k = 1; k <= n + 1; k++) {
        press(GLFW_KEY_TAB, back);
        settle();
        std::ptrdiff_t want = (((back ? at - k : at + k) % n) + n) % n;
        ASSERT_EQ(current(), order[size_t(want)]) << "after " << k << " presses";
      }
    }
  }
}

// Space, Return and the keypad's Enter press the button that has the keyboard, with the job or
// the page of a click, and press nothing else: not the page's main button, and no second click
// waits in the button.
TEST_F(ButtonKeysTest, SpaceAndReturnPressTheButtonThatHasTheKeyboard) {
  fake->vipChatToken = [](const pb::Token&) -> util::Result<pb::Token> { return pb::Token{.Token_ = "chat-token"}; };
  store->listVersions = [](const appstore::ListVersionsInput&) -> util::Result<appstore::ListVersionsOutput> {
    return appstore::ListVersionsOutput{.ExternalVersionIdentifiers = {"900", "901"}, .LatestExternalVersionID = "901"};
  };
  store->metadata = [](const appstore::GetVersionMetadataInput&) -> util::Result<appstore::GetVersionMetadataOutput> {
    return appstore::GetVersionMetadataOutput{.DisplayVersion = "8.0.1"};
  };
  store->download = [](const appstore::DownloadInput&) -> util::Result<appstore::DownloadOutput> {
    return util::fail(util::newError("download refused"));
  };
  testsupport::TempDir noPrograms;  // no xdg-open for "Quelt": its job reports that
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", noPrograms.path().c_str(), 1);
  struct Case {
    std::string page;
    std::function<const void*()> button;
    int key;
    std::function<void()> check;
  };
  auto onPage = [](std::string page) {
    return [page] {
      EXPECT_EQ(state().errorText, "");
      EXPECT_EQ(state().currentPage, page);
    };
  };
  auto row = [](bool versions, size_t i) {
    return [=]() -> const void* {
      PageState s = snapshotState();
      return (versions ? s.versionClickables : s.appClickables).at(i).get();
    };
  };
  const int space = GLFW_KEY_SPACE, ret = GLFW_KEY_ENTER, enter = GLFW_KEY_KP_ENTER;
  const Case cases[] = {
      {"account", [] { return &widgets.vipChat; }, space, onPage("vipchat")},
      {"account", [] { return &widgets.start; }, ret, onPage("login")},
      {"vipchat", [] { return &widgets.copy1; }, space,
       [&] { EXPECT_EQ(clipboard, std::vector<std::string>{kChatIdAndKey}); }},
      {"vipchat", [] { return &widgets.copy2; }, ret,
       [&] { EXPECT_EQ(clipboard, std::vector<std::string>{"chat-token"}); }},
      {"vipchat", [] { return &widgets.quelt; }, enter,
       [] { EXPECT_NE(state().errorText.find("xdg-open"), std::string::npos) << state().errorText; }},
      {"vipchat", [] { return &widgets.vipchatBar.navigation(); }, space, onPage("account")},
      {"login", [] { return &widgets.loginBar.navigation(); }, ret, onPage("account")},
      {"authcode", [] { return &widgets.authcodeBar.navigation(); }, space, onPage("login")},
      {"search", [] { return &widgets.searchBar.navigation(); }, ret, onPage("login")},
      {"search", row(false, 1), space,
       [&] {
         onPage("version")();
         ASSERT_EQ(store->listVersionsInputs.size(), 1u);
         EXPECT_EQ(store->listVersionsInputs[0].App.Name, "Beta");
       }},
      {"version", [] { return &widgets.versionBar.navigation(); }, enter, onPage("search")},
      {"version", row(true, 1), ret,
       [&] {
         onPage("download")();
         EXPECT_EQ(state().selectedVersionID, "801");
       }},
      {"download", [] { return &widgets.downloadBar.navigation(); }, space, onPage("version")},
      {"download", [] { return &widgets.download; }, ret,
       [&] {
         EXPECT_EQ(store->downloads.size(), 1u);
         EXPECT_EQ(state().errorText, "download refused");
       }},
      {"error", [] { return &widgets.got; }, ret, [] { EXPECT_EQ(state().errorText, ""); }},
      {"error", [] { return &widgets.got; }, space, [] { EXPECT_EQ(state().errorText, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page + " " + std::to_string(c.key));
    setApps({storeApp(1, "Alpha"), storeApp(2, "Beta")});
    setVersions(storeApp(1, "Alpha"), {"800", "801"});
    store->listVersionsInputs.clear();
    store->downloads.clear();
    clipboard.clear();
    open(c.page);
    const void* button = c.button();
    ASSERT_TRUE(tabTo(button));
    press(c.key);
    settle();
    c.check();
    auto* clickable = static_cast<const ui::Clickable*>(button);
    EXPECT_EQ(clickable->pending(), 0) << "a second click waits";
    withState([](PageState& s) { s.errorText.clear(); });
  }
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(store->logins.empty());
  EXPECT_TRUE(store->searches.empty());
}

// A long list of versions: Tab goes on to the rows below the list's end, and Shift+Tab from
// the back button to the last row, scrolling each row it reaches into view.
TEST_F(ButtonKeysTest, TabScrollsTheRowItReachesIntoView) {
  std::vector<std::string> ids;
  for (int i = 0; i < 40; i++) ids.push_back(std::to_string(1000 + i));
  setVersions(storeApp(1, "Alpha"), ids);
  open("version");
  PageState s = snapshotState();
  const ui::Size window = headless().size;
  auto inView = [&](size_t i) {
    ui::Rect r = s.versionClickables[i]->lastRect();
    return r.w > 0 && r.y >= 0 && r.y + r.h <= window.h;
  };
  ASSERT_FALSE(inView(39)) << "the list fits the window: nothing to scroll";
  press(GLFW_KEY_TAB);  // the back button
  for (size_t i = 0; i < 40; i++) {
    press(GLFW_KEY_TAB);
    settle();
    ASSERT_EQ(current(), s.versionClickables[i].get()) << i;
    ASSERT_TRUE(inView(i)) << i;
  }
  press(GLFW_KEY_TAB);
  settle();
  EXPECT_EQ(current(), &widgets.versionBar.navigation());
  press(GLFW_KEY_TAB, true);
  settle();
  EXPECT_EQ(current(), s.versionClickables[39].get());
  EXPECT_TRUE(inView(39));
  // Back to the top, row by row, then Shift+Tab past the first row wraps to the last.
  for (size_t i = 39; i-- > 0;) {
    press(GLFW_KEY_TAB, true);
    settle();
    ASSERT_EQ(current(), s.versionClickables[i].get()) << i;
    ASSERT_TRUE(inView(i)) << i;
  }
  store->metadata = [](const appstore::GetVersionMetadataInput&) -> util::Result<appstore::GetVersionMetadataOutput> {
    return appstore::GetVersionMetadataOutput{.DisplayVersion = "1.0"};
  };
  press(GLFW_KEY_TAB, true);
  press(GLFW_KEY_TAB, true);
  press(GLFW_KEY_ENTER);
  settle();
  EXPECT_EQ(state().currentPage, "download");
  EXPECT_EQ(state().selectedVersionID, "1039");
}

// The focus mark (a ring in its own colour) shows around the button that Tab reached, and
// around nothing while the mouse is used: not on a page that opens, not after a click on a
// button, not after a click that takes the keyboard from a button.
TEST_F(ButtonKeysTest, TheFocusMarkShowsOnlyAfterTheKeyboardMovedTheFocus) {
  const ImU32 markColor = ui::toImColor(ui::kFocusMarkColor);
  // The bounds of the vertices in the mark's colour (empty: none drawn).
  auto mark = [&] {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    ImDrawData* d = headless().host().drawData();
    for (int i = 0; d && i < d->CmdListsCount; i++)
      for (const auto& v : d->CmdLists[i]->VtxBuffer)
        if (v.col == markColor) {
          x0 = std::min(x0, v.pos.x), y0 = std::min(y0, v.pos.y);
          x1 = std::max(x1, v.pos.x), y1 = std::max(y1, v.pos.y);
        }
    return x1 < x0 ? ui::Rect{} : ui::Rect{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
  };
  auto around = [](ui::Rect mark, ui::Rect button) {
    return mark.w > 0 && mark.x < button.x && mark.y < button.y && mark.x + mark.w > button.x + button.w &&
           mark.y + mark.h > button.y + button.h && mark.x > button.x - 10 && mark.y > button.y - 10;
  };
  for (const char* page : {"account", "vipchat", "search", "version", "download", "error"}) {
    open(page);
    EXPECT_EQ(mark().w, 0) << page << " opens with a focus mark";
  }
  open("account");
  clickOn(widgets.start);  // the mouse
  ASSERT_EQ(state().currentPage, "login");
  EXPECT_EQ(mark().w, 0);
  open("account");
  ASSERT_TRUE(tabTo(&widgets.start));
  EXPECT_TRUE(around(mark(), widgets.start.lastRect())) << "no mark around Start";
  // A click on the background takes it away; Tab brings it back on the next button.
  headless().queueClick(5, float(headless().size.h - 5));
  settle();
  EXPECT_EQ(current(), nullptr);
  EXPECT_EQ(mark().w, 0);
  press(GLFW_KEY_TAB);
  settle();
  EXPECT_TRUE(around(mark(), widgets.vipChat.lastRect())) << "Tab went on from Start to VIP Chat, wrapping";
  // The back button's mark lies inside its square, in the title bar.
  open("download");
  ASSERT_TRUE(tabTo(&widgets.downloadBar.navigation()));
  ui::Rect square = widgets.downloadBar.navigation().lastRect(), m = mark();
  EXPECT_GT(m.w, 0);
  EXPECT_TRUE(m.x > square.x && m.y > square.y && m.x + m.w < square.x + square.w && m.y + m.h < square.y + square.h);
  // A field that Tab reaches shows its caret, not the mark.
  open("search");
  ASSERT_TRUE(tabTo(&widgets.search));
  press(GLFW_KEY_TAB, true);
  settle();
  EXPECT_EQ(current(), &widgets.searchTerm);
  EXPECT_EQ(mark().w, 0);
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

// Once "You forgot something" is answered, the first empty field has the keyboard, whichever
// field Return was pressed in. When no field is empty (the store refused), the field that had
// the keyboard has it again with its text selected: what is typed at once replaces the
// passphrase and never lands after the e-mail address.
TEST_F(KeysTest, TheFirstEmptyFieldTakesTheKeyboardWhenTheMessageCloses) {
  struct Case {
    std::string password;  // "" leaves the field empty
    ui::Editor* reached;
    std::string message;
    std::string email, passphrase;  // afterwards
  };
  const Case cases[] = {
      {"", &widgets.loginPassword, "You forgot something", "jane@example.com", "device pass"},
      {"apple secret", &widgets.loginPassphrase, "bad username or password", "jane@example.com", "typed"},
  };
  for (int answer : {GLFW_KEY_ENTER, GLFW_KEY_ESCAPE}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.message + (answer == GLFW_KEY_ENTER ? " Return" : " Escape"));
      showPage("account");
      showPage("login");
      widgets.loginEmail.setText("jane@example.com");
      widgets.loginPassword.setText(c.password);
      widgets.loginPassphrase.setText("device pass");
      press(GLFW_KEY_TAB);
      press(GLFW_KEY_TAB);  // Return in the passphrase, after the empty field
      press(GLFW_KEY_ENTER);
      settle();
      ASSERT_EQ(state().errorText, c.message);
      press(answer);
      type(U"typed");
      settle();
      EXPECT_EQ(state().errorText, "");
      EXPECT_EQ(c.reached->text(), "typed");
      EXPECT_EQ(widgets.loginEmail.text(), c.email);
      EXPECT_EQ(widgets.loginPassphrase.text(), c.passphrase);
    }
  }
}

// A job that ends in a message, started from a field, a button or the mouse: once the message
// is answered (Return, Escape or a click on "Got"), the item that had the keyboard when the job
// started has it again, a field with its text selected; after a click, nothing has it.
TEST_F(KeysTest, TheKeyboardGoesBackToWhatHadItWhenTheJobStarted) {
  fake->sendCode = [](const pb::KespSigninSendCodeI&) -> util::Result<pb::Token> {
    return util::fail(util::newError("bad email"));
  };
  store->search = [](const appstore::SearchInput&) -> util::Result<appstore::SearchOutput> {
    return util::fail(util::newError("search refused"));
  };
  store->download = [](const appstore::DownloadInput&) -> util::Result<appstore::DownloadOutput> {
    return util::fail(util::newError("download refused"));
  };
  struct Case {
    std::string page;
    std::vector<ui::Editor*> fields;  // all filled
    int tabs;                         // from where the keyboard is as the page opens
    const void* item;                 // has the keyboard when Return starts the job (nullptr: a click)
    ui::Clickable* clicked;           // with item nullptr: the button clicked instead
    std::string message;
  };
  auto& w = widgets;
  const std::vector<ui::Editor*> login{&w.loginEmail, &w.loginPassword, &w.loginPassphrase};
  const Case cases[] = {
      {"signinsendcode", {&w.signinEmail}, 0, &w.signinEmail, nullptr, "bad email"},
      {"signin", {&w.signinCode}, 0, &w.signinCode, nullptr, "wrong code"},
      {"login", login, 2, &w.loginPassphrase, nullptr, "bad username or password"},
      {"login", login, 1, &w.loginPassword, nullptr, "bad username or password"},
      {"login", login, 3, &w.login, nullptr, "bad username or password"},
      {"login", login, 0, nullptr, &w.login, "bad username or password"},
      {"authcode", {&w.authCode}, 0, &w.authCode, nullptr, "bad username or password"},
      {"search", {&w.searchTerm}, 0, &w.searchTerm, nullptr, "search refused"},
      {"search", {&w.searchTerm}, 1, &w.search, nullptr, "search refused"},
      {"download", {}, 2, &w.download, nullptr, "download refused"},
  };
  for (const char* answer : {"Return", "Escape", "Got"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.page + " " + (c.item ? std::to_string(c.tabs) + " Tab" : "click") + ", " + answer);
      for (ui::Editor* e : c.fields) e->setText("kept");
      showPage("account");
      showPage(c.page);
      for (int i = 0; i < c.tabs; i++) press(GLFW_KEY_TAB);
      settle();
      ASSERT_EQ(headless().host().focus().current(), c.item ? c.item : c.fields.front());
      if (c.item) {
        press(GLFW_KEY_ENTER);
        settle();
      } else {
        clickOn(*c.clicked);
      }
      ASSERT_EQ(state().errorText, c.message);
      if (answer == std::string("Got")) {
        clickOn(widgets.got);
      } else {
        press(answer == std::string("Return") ? GLFW_KEY_ENTER : GLFW_KEY_ESCAPE);
        settle();
      }
      ASSERT_EQ(state().errorText, "");
      ASSERT_EQ(state().currentPage, c.page);
      EXPECT_EQ(headless().host().focus().current(), c.item);
      type(U"typed");
      settle();
      for (ui::Editor* e : c.fields) EXPECT_EQ(e->text(), e == c.item ? "typed" : "kept") << e->name();
    }
  }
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

// A new "Get Code" asks for a new code: the code page opens with its field empty, so the new
// code is sent as typed, not after the one typed for the code before. Going back and forth
// alone keeps the field's text.
TEST_F(KeysTest, ANewGetCodeEmptiesTheCodeField) {
  showPage("signinsendcode");
  type(U"me@x.org");
  press(GLFW_KEY_ENTER);
  settle();
  ASSERT_EQ(state().currentPage, "signin");
  type(U"6723");
  settle();
  clickOn(widgets.signinBar.navigation());
  ASSERT_EQ(state().currentPage, "signinsendcode");
  EXPECT_EQ(widgets.signinCode.text(), "6723");
  EXPECT_EQ(widgets.signinEmail.text(), "me@x.org");
  press(GLFW_KEY_ENTER);  // in the e-mail field, which has the keyboard as the page opens
  settle();
  ASSERT_EQ(state().currentPage, "signin");
  EXPECT_EQ(widgets.signinCode.text(), "");
  type(U"100733");
  press(GLFW_KEY_ENTER);
  settle();
  ASSERT_EQ(fake->sendCodeRequests.size(), 2u);
  ASSERT_EQ(fake->signinRequests.size(), 1u);
  EXPECT_EQ(fake->signinRequests[0].Code, "100733");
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
// languages, and the initial size is not below it; at 100 %, and at 200 % on a screen that is
// less tall than the scaled initial size (1920 x 1080), where the smallest size stays within
// the room the window has there.
TEST_F(KeysTest, TheMinimumWindowHoldsEveryPageWhole) {
  struct Case {
    float scale;
    ui::Size room;  // window pixels
  };
  const Case cases[] = {{1, {1280, 900}}, {2, {1920, 1080}}};
  const ui::Size initial = headless().size;
  for (const auto& c : cases) {
    headless().scale = c.scale;
    for (bool zh : {false, true}) {
      isChinese = zh;
      ui::Size min;
      headless().frame([&](const ui::Context& gtx) { min = pagesMinimumSize(gtx, {800, 600}, c.room); });
      SCOPED_TRACE(std::to_string(min.w) + "x" + std::to_string(min.h) + " at " + std::to_string(c.scale) +
                   (zh ? " zh" : " en"));
      const int dp = int(c.scale);
      EXPECT_GE(min.w, 400 * dp);
      EXPECT_LE(min.w, std::min(800 * dp, c.room.w));
      EXPECT_LE(min.h, std::min(600 * dp, c.room.h));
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
      EXPECT_GT(tallest, float(min.h - 15 * dp)) << "the pages need less than the minimum height";
      headless().size = initial;
    }
  }
  headless().scale = 1;
}

// At 200 % on a screen smaller than the scaled initial size (1280 x 900 holds 640 x 450 dp),
// the tallest page does not fit even as wide as the screen: the smallest size is that width
// (the window caps its height). In a window of the screen's size every field, button and row
// of every page lies inside the window once Tab reaches it: the rows of the search page's
// list, more than it shows at once, come into view.
TEST_F(ButtonKeysTest, OnAScreenTooSmallForThePagesEveryItemComesIntoReach) {
  const ui::Size room{1280, 900}, initial = headless().size;
  headless().scale = 2;
  ui::Size min;
  headless().frame([&](const ui::Context& gtx) { min = pagesMinimumSize(gtx, {800, 600}, room); });
  EXPECT_EQ(min.w, room.w);
  EXPECT_GT(min.h, room.h);
  headless().size = room;
  auto rectOf = [](const void* item) {
    for (const ui::Editor* e : {&widgets.signinEmail, &widgets.signinCode, &widgets.loginEmail, &widgets.loginPassword,
                                &widgets.loginPassphrase, &widgets.authCode, &widgets.searchTerm})
      if (item == e) return e->lastRect();
    return static_cast<const ui::Clickable*>(item)->lastRect();
  };
  setApps(
      {storeApp(1, "Alpha"), storeApp(2, "Beta"), storeApp(3, "Gamma"), storeApp(4, "Delta"), storeApp(5, "Epsilon")});
  for (const auto& [page, items] : pageOrders()) {
    open(page);
    for (const void* item : items()) {
      ASSERT_TRUE(tabTo(item)) << page;
      ui::Rect r = rectOf(item);
      EXPECT_TRUE(r.w > 0 && r.x >= 0 && r.y >= 0 && r.x + r.w <= room.w && r.y + r.h <= room.h)
          << page << ": an item at " << r.x << "," << r.y << " " << r.w << "x" << r.h << " outside the window";
    }
  }
  headless().size = initial;
  headless().scale = 1;
}
}  // namespace
}  // namespace app::testing
