// The development backend's accounts: the store contract that the store in memory and the
// SQLite store both keep, the database file (where it is, who can read it, what a damaged one
// does), and the devbackend program over a real channel: an account that outlives a restart.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "devbackend/accounts.h"
#include "devbackend/sqlite_store.h"
#include "tests/e2e/support/process.h"
#include "tests/fakes/backend/generic_backend.h"
#include "tests/support/env_os.h"
#include "tests/support/loopback.h"
#include "tests/support/machine_os.h"
#include "tests/support/temp_dir.h"
#include "tolvaneclient/grpc.h"
#include "tolvaneclient/pb/d.pb.h"

namespace {

using namespace std::chrono_literals;
using devbackend::Account;
using devbackend::AccountStore;

// Keeps the permission bits plus the setuid, setgid and sticky bits, and gives 0 when stat fails,
// so a missing path never equals an expected 0600 or 0700. stat follows a link, so a link reports
// its target's mode.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Truncates by default; passing std::ios::app appends instead. The stream is a temporary, so it is
// flushed and closed when the statement ends, before the caller reads the file again.
void writeBytes(const std::string& path, const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream(path, std::ios::binary | std::ios::out | mode) << bytes;
}

// Reads the whole file as bytes, NULs included; a file that cannot be opened gives an empty
// string.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- the store contract, for both stores ----

struct StoreKind {
  // Used for the test names at the instantiation and by PrintTo, so each case is reported as
  // memory or sqlite.
  const char* name;
  std::function<std::unique_ptr<AccountStore>(const std::string& dir)> make;
};

// The memory store ignores the folder. The SQLite store records a non-fatal failure and returns
// null when its open fails, and SetUp's ASSERT then stops the test.
const StoreKind kStores[] = {
    {"memory",
     [](const std::string&) -> std::unique_ptr<AccountStore> {
       return std::make_unique<devbackend::MemoryAccountStore>();
     }},
    {"sqlite",
     [](const std::string& dir) -> std::unique_ptr<AccountStore> {
       auto s = devbackend::SqliteAccountStore::open(testsupport::machineOS(), dir + "/accounts.sqlite");
       EXPECT_TRUE(s) << s.error().text();
       return s ? std::move(*s) : nullptr;
     }},
};

// gtest's printing hook for the parameter: without it a failing case would print the struct as raw
// bytes.
void PrintTo(const StoreKind& kind, std::ostream* os) { *os << kind.name; }

class StoreContract : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    store = GetParam().make(dir.path());
    ASSERT_TRUE(store);
  }
  // byToken has two layers: a Result that fails on a store error, holding an empty value when
  // nothing matches. Both are checked, and a default Account is returned so the test records
  // failures rather than dereferencing nothing.
  Account accountOf(const std::string& token) {
    auto a = store->byToken(token);
    EXPECT_TRUE(a) << a.error().text();
    EXPECT_TRUE(a && *a) << token;
    return a && *a ? **a : Account{};
  }
  // Declared before store: members end in reverse order, so the store ends before the folder that
  // holds its file.
  testsupport::TempDir dir;
  std::unique_ptr<AccountStore> store;
};

// The second token for an address joins the existing account, which keeps the creation time of the
// first (1000, not 2000) and lists tokens in the order they were added.
TEST_P(StoreContract, TokensMakeTheAccountOnceAndKeepTheirOrder) {
  ASSERT_TRUE(store->addToken("a@x.test", "t1", 1000));
  ASSERT_TRUE(store->addToken("a@x.test", "t2", 2000));  // the account is there: its time stays
  ASSERT_TRUE(store->addToken("b@x.test", "t3", 3000));
  const Account a = accountOf("t2");
  EXPECT_EQ(a.email, "a@x.test");
  EXPECT_EQ(a.createdAt, 1000);
  EXPECT_EQ(a.tokens, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(a.chatToken, "");
  EXPECT_EQ(accountOf("t1").id, a.id);
  const Account b = accountOf("t3");
  EXPECT_NE(b.id, a.id);
  auto byEmail = store->byEmail("b@x.test");
  ASSERT_TRUE(byEmail && *byEmail);
  EXPECT_EQ((*byEmail)->tokens, std::vector<std::string>{"t3"});
  // A token is issued once only.
  EXPECT_FALSE(store->addToken("b@x.test", "t1", 4000));
  EXPECT_EQ(accountOf("t1").email, "a@x.test");
}

TEST_P(StoreContract, UnknownAddressesAndTokensFindNothing) {
  ASSERT_TRUE(store->addToken("a@x.test", "t1", 1));
  // Lookups match exactly: an unknown token, an empty one, a different case and a trailing space
  // all succeed with an empty value rather than an error.
  for (const std::string& key : {std::string("t2"), std::string(), std::string("T1"), std::string("t1 ")}) {
    auto a = store->byToken(key);
    ASSERT_TRUE(a);
    EXPECT_FALSE(*a) << "token \"" << key << "\"";
  }
  for (const std::string& key : {std::string("A@x.test"), std::string("a@x.tes"), std::string()}) {
    auto a = store->byEmail(key);
    ASSERT_TRUE(a);
    EXPECT_FALSE(*a) << "e-mail \"" << key << "\"";
  }
}

// Addresses are bytes: one with a NUL inside is not its prefix, and comes back whole.
TEST_P(StoreContract, AddressesAreKeptByteForByte) {
  // The length 10 is given because the const char* constructor would stop at the NUL and keep only
  // "a". The bytes are a, NUL, b and the seven of "@x.test".
  const std::string withNul("a\0b@x.test", 10), prefix("a");
  // Non-ASCII bytes, to show they are stored and returned unchanged.
  const std::string wide = "\xe7\x94\xa8\xe6\x88\xb7@x.test";
  ASSERT_TRUE(store->addToken(withNul, "t1", 1));
  ASSERT_TRUE(store->addToken(prefix, "t2", 1));
  ASSERT_TRUE(store->addToken(wide, "t3", 1));
  EXPECT_EQ(accountOf("t1").email, withNul);
  EXPECT_EQ(accountOf("t2").email, prefix);
  EXPECT_EQ(accountOf("t3").email, wide);
  EXPECT_NE(accountOf("t1").id, accountOf("t2").id);
}

TEST_P(StoreContract, OneChatTokenPerAccount) {
  ASSERT_TRUE(store->addToken("a@x.test", "t1", 1));
  ASSERT_TRUE(store->addToken("b@x.test", "t2", 1));
  const int64_t a = accountOf("t1").id, b = accountOf("t2").id;
  EXPECT_EQ(store->chatToken(a, "chat-a").value(), "chat-a");
  EXPECT_EQ(store->chatToken(a, "chat-other").value(), "chat-a");  // the first one stays
  EXPECT_EQ(store->chatToken(b, "chat-b").value(), "chat-b");
  EXPECT_EQ(accountOf("t1").chatToken, "chat-a");
  // a + b + 100 is larger than either existing id, so no account has it and the call fails.
  EXPECT_FALSE(store->chatToken(a + b + 100, "chat-none"));  // no such account
}

// Removal is by address and takes every token and the chat token with it. Ids are not reused
// afterwards.
TEST_P(StoreContract, RemoveTakesTheAccountWithItsTokensAndItsIdIsNotGivenAgain) {
  ASSERT_TRUE(store->addToken("a@x.test", "t1", 1));
  ASSERT_TRUE(store->addToken("a@x.test", "t2", 1));
  ASSERT_TRUE(store->addToken("b@x.test", "t3", 1));
  const int64_t gone = accountOf("t1").id;
  ASSERT_TRUE(store->chatToken(gone, "chat-a"));
  ASSERT_TRUE(store->remove("a@x.test"));
  // Removing an address with no account still succeeds.
  ASSERT_TRUE(store->remove("nobody@x.test"));  // nothing to remove is no failure
  for (const char* t : {"t1", "t2"}) EXPECT_FALSE(store->byToken(t).value()) << t;
  EXPECT_FALSE(store->byEmail("a@x.test").value());
  EXPECT_EQ(accountOf("t3").email, "b@x.test");
  // The same address again: a new account, not the old one back.
  ASSERT_TRUE(store->addToken("a@x.test", "t4", 5));
  const Account again = accountOf("t4");
  EXPECT_NE(again.id, gone);
  EXPECT_EQ(again.tokens, std::vector<std::string>{"t4"});
  EXPECT_EQ(again.chatToken, "");
  EXPECT_EQ(again.createdAt, 5);
}

// The name generator turns each StoreKind into its name, giving test names that end in /memory and
// /sqlite.
INSTANTIATE_TEST_SUITE_P(Stores, StoreContract, ::testing::ValuesIn(kStores),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the SQLite file ----

class SqliteFile : public ::testing::Test {
 protected:
  // Two folder levels that do not exist yet under the temporary folder, so the open must create
  // the parents.
  std::string path() const { return dir / "data/wendlecroft/accounts.sqlite"; }
  util::Result<std::unique_ptr<devbackend::SqliteAccountStore>> open() {
    return devbackend::SqliteAccountStore::open(testsupport::machineOS(), path());
  }
  // A database with one account (token "t1", chat token "chat-1"), closed again.
  void makeOne() {
    auto s = open();
    ASSERT_TRUE(s) << s.error().text();
    ASSERT_TRUE((*s)->addToken("a@x.test", "t1", 77));
    // Sets the chat token through the id that the token lookup returns.
    ASSERT_TRUE((*s)->chatToken((*s)->byToken("t1").value()->id, "chat-1"));
  }
  testsupport::TempDir dir;
};

TEST_F(SqliteFile, KeepsEverythingAcrossAReopenForItsOwnerOnly) {
  makeOne();
  // ASSERTs inside makeOne return only from makeOne, so the test checks for a fatal failure itself
  // before going on.
  if (HasFatalFailure()) return;
  EXPECT_EQ(modeOf(path()), 0600u);
  EXPECT_EQ(modeOf(dir / "data/wendlecroft"), 0700u);
  // The store creates data/ itself, and gives it the same owner-only mode as its own folder.
  EXPECT_EQ(modeOf(dir / "data"), 0700u);  // a missing parent is made private too
  auto s = open();
  ASSERT_TRUE(s) << s.error().text();
  auto a = (*s)->byToken("t1");
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->email, "a@x.test");
  EXPECT_EQ((*a)->createdAt, 77);
  EXPECT_EQ((*a)->chatToken, "chat-1");
  EXPECT_EQ((*a)->tokens, std::vector<std::string>{"t1"});
}

// A file and a folder that others could read before are made private when opened.
TEST_F(SqliteFile, MakesAnExistingFileAndFolderPrivate) {
  std::filesystem::create_directories(dir / "data/wendlecroft");
  ::chmod((dir / "data/wendlecroft").c_str(), 0755);
  // SQLite treats an empty file as a new database, so the open succeeds and only the modes change.
  writeBytes(path(), "");
  ::chmod(path().c_str(), 0644);
  auto s = open();
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(modeOf(path()), 0600u);
  EXPECT_EQ(modeOf(dir / "data/wendlecroft"), 0700u);
}

// A link in the database's place is not followed: the file it names stays as it was.
TEST_F(SqliteFile, RefusesALinkInItsPlace) {
  std::filesystem::create_directories(dir / "data/wendlecroft");
  const std::string target = dir / "elsewhere";
  writeBytes(target, "someone else's file");
  // A symbolic link in the database's place, pointing at a file outside the data folder.
  ASSERT_EQ(::symlink(target.c_str(), path().c_str()), 0);
  auto s = open();
  ASSERT_FALSE(s);
  // The refusal names the database path, and the target's bytes show that nothing was written
  // through the link.
  EXPECT_NE(s.error().text().find(path()), std::string::npos) << s.error().text();
  EXPECT_EQ(readBytes(target), "someone else's file");
}

// Every kind of damage fails the open with the file's name and "is damaged", and leaves the
// file as it was.
TEST_F(SqliteFile, ADamagedFileFailsWithAClearTextAndIsLeftAsItWas) {
  makeOne();
  if (HasFatalFailure()) return;
  const std::string good = readBytes(path());
  // Needs at least three 4096-byte pages, because the rows below cut the file after two pages and
  // overwrite the third.
  ASSERT_GE(good.size(), 4096u * 3) << "expected a few pages";

  // Opens the file with the SQLite library directly, not through the store. An ASSERT in the
  // lambda returns only from the lambda.
  auto sqlOn = [](const std::string& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  struct Row {
    const char* name;
    std::function<void(const std::string& file)> damage;
    // An empty text matches any message, because find("") is 0.
    const char* says;  // what the text says besides "is damaged"
  };
  const Row rows[] = {
      {"not a database", [](const std::string& f) { writeBytes(f, std::string(8192, 'x')); }, "not a database"},
      {"header cut off", [&](const std::string& f) { writeBytes(f, good.substr(0, 50)); }, ""},
      {"pages cut off", [&](const std::string& f) { writeBytes(f, good.substr(0, 4096 * 2)); }, ""},
      {"a page overwritten",
       [&](const std::string& f) {
         std::string bad = good;
         // From byte 8 of the third page to its end, each byte is set from its own offset, so the
         // page no longer holds what SQLite wrote while the header and first two pages stay
         // intact.
         for (size_t i = 4096 * 2 + 8; i < 4096 * 3; ++i) bad[i] = static_cast<char>(i * 7);
         writeBytes(f, bad);
       },
       ""},
      {"another program's tables",
       [&](const std::string& f) {
         writeBytes(f, "");
         sqlOn(f, "CREATE TABLE notes(x)");
       },
       "tables of another program"},
      {"a table of ours without its columns",
       [&](const std::string& f) {
         writeBytes(f, "");
         // A table named accounts with only an id column, stamped with layout 1, which the store
         // must still reject as damaged.
         sqlOn(f, "CREATE TABLE accounts(id INTEGER PRIMARY KEY); PRAGMA user_version = 1;");
       },
       ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from no file, so no damage carries over from the row before.
    std::filesystem::remove(path());
    r.damage(path());
    // Taken after the damage, so the final check proves that the failed open wrote nothing.
    const std::string before = readBytes(path());
    auto s = open();
    ASSERT_FALSE(s);
    const std::string text = s.error().text();
    // rfind at position 0 returning 0 means the text starts with this prefix.
    EXPECT_EQ(text.rfind("the account database " + path() + " is damaged (", 0), 0u) << text;
    EXPECT_NE(text.find(r.says), std::string::npos) << text;
    EXPECT_NE(text.find("; move it away to start with no accounts"), std::string::npos) << text;
    EXPECT_EQ(readBytes(path()), before);
  }
}

TEST_F(SqliteFile, ALaterLayoutIsRefusedAsNewer) {
  std::filesystem::create_directories(dir / "data/wendlecroft");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
  // A user_version higher than the store's layout gives its own message instead of "is damaged".
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE later(x); PRAGMA user_version = 2;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto s = open();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "the account database " + path() + " was made by a newer version (layout 2)");
}

// An absolute XDG_DATA_HOME is used, with a trailing slash tolerated. An unset, empty or relative
// one falls back to HOME/.local/share. An empty HOME with no XDG_DATA_HOME gives a failure instead
// of a path.
TEST(DatabasePath, InTheUsersDataFolder) {
  struct Row {
    const char* xdg;  // nullptr: unset
    const char* home;
    std::string expected;  // "": no path
  };
  const Row rows[] = {
      {"/d/share", "/h", "/d/share/wendlecroft/devbackend-accounts.sqlite"},
      {"/d/share/", "/h", "/d/share/wendlecroft/devbackend-accounts.sqlite"},
      {nullptr, "/h", "/h/.local/share/wendlecroft/devbackend-accounts.sqlite"},
      {"", "/h", "/h/.local/share/wendlecroft/devbackend-accounts.sqlite"},
      {"relative/share", "/h", "/h/.local/share/wendlecroft/devbackend-accounts.sqlite"},  // ignored, as XDG says
      {nullptr, "", ""},
  };
  for (const Row& r : rows) {
    // A new EnvOS for each row, so one row's variables never reach the next.
    testsupport::EnvOS os;
    os.env = {{"HOME", r.home}};
    if (r.xdg) os.env["XDG_DATA_HOME"] = r.xdg;
    auto p = devbackend::defaultDatabasePath(os);
    if (r.expected.empty()) {
      EXPECT_FALSE(p) << r.home;
    } else {
      ASSERT_TRUE(p) << p.error().text();
      EXPECT_EQ(*p, r.expected) << (r.xdg ? r.xdg : "(unset)");
    }
  }
}

// ---- the program ----

class DevBackendProgram : public ::testing::Test {
 protected:
  // The program path becomes argv[0]. XDG_DATA_HOME and HOME both point at the temporary folder,
  // so the database lands at wendlecroft/devbackend-accounts.sqlite inside it. Port 0 lets the
  // system choose a free port, which endpointOf reads back.
  std::unique_ptr<e2e::Process> start(std::vector<std::string> args = {"--port", "0"}) {
    args.insert(args.begin(), DEVBACKEND_PROGRAM);
    return std::make_unique<e2e::Process>(
        e2e::Process::Options{.argv = args, .setEnv = {"XDG_DATA_HOME=" + data.path(), "HOME=" + data.path()}});
  }
  // The endpoint of the "listening on" line; "" when the program ends first.
  static std::string endpointOf(const e2e::Process& p) {
    const std::string prefix = "listening on 127.0.0.1:";
    auto at = p.out().waitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, 0, 30s);
    if (!at) return "";
    const std::string line = p.out().at(*at).text;
    return line.substr(std::string("listening on ").size(), line.find(' ', prefix.size()) - 13);
  }
  // The same PKI lookup as the application's client: only the last path component of each
  // requested name is used to read the development files.
  std::shared_ptr<grpc::Channel> channelTo(const std::string& endpoint) {
    auto files = [](std::string_view name) -> util::Result<std::string> {
      return fakes::readBackendPki(std::string(name.substr(name.rfind('/') + 1)));
    };
    auto c = tolvane::GetGRPCClient(
        files, {.endpoints = {endpoint}, .serverName = app::settings::current().backendServerName});
    EXPECT_TRUE(c) << c.error().text();
    // A null channel when the client cannot be built; callers ASSERT on it.
    return c ? c->channel : nullptr;
  }
  template <class In, class Out>
  grpc::Status call(const std::shared_ptr<grpc::Channel>& ch, const std::string& method, const In& in, Out* out) {
    // Marshals the request and calls the method by name with a 20 s deadline. The reply is
    // unmarshalled only on an OK status.
    auto r = fakes::callRaw(ch, method, *in.Marshal(), 20s);
    if (r.status.ok()) {
      EXPECT_TRUE(out->Unmarshal(r.reply)) << method;
    }
    return r.status;
  }
  std::string database() const { return data / "wendlecroft/devbackend-accounts.sqlite"; }

  testsupport::TempDir data;
};

TEST_F(DevBackendProgram, TheAccountOutlivesARestartAndCodesArePrinted) {
  std::string accountToken, chatToken;
  int64_t id = 0;
  {
    auto p = start();
    const std::string endpoint = endpointOf(*p);
    ASSERT_FALSE(endpoint.empty()) << p->err().text();
    // The first stdout line names the database file before any listening line.
    EXPECT_EQ(p->out().at(0).text, "accounts in " + database());
    auto ch = channelTo(endpoint);
    ASSERT_TRUE(ch);
    pb::KespSigninSendCodeI send;
    send.Email = "keep@example.test";
    pb::Token codeToken;
    ASSERT_TRUE(call(ch, "/KespA/KespSigninSendCode", send, &codeToken).ok());
    const std::string prefix = "code for keep@example.test: ";
    // The sign-in code appears only on the program's stdout, in a line that starts with the
    // address.
    auto at = p->out().waitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, 0, 10s);
    ASSERT_TRUE(at) << p->out().text();
    const std::string code = p->out().at(*at).text.substr(prefix.size());
    EXPECT_EQ(code.size(), 6u);
    pb::KespSigninI in;
    in.CodeToken = codeToken.GetToken();
    in.Email = send.Email;
    in.Code = code;
    pb::Token account;
    ASSERT_TRUE(call(ch, "/KespA/KespSignin", in, &account).ok());
    accountToken = account.GetToken();
    pb::Token chat;
    ASSERT_TRUE(call(ch, "/KespA/KespGetVIPChatToken", account, &chat).ok());
    chatToken = chat.GetToken();
    pb::KespUser user;
    ASSERT_TRUE(call(ch, "/KespA/KespGetAuth", account, &user).ok());
    id = user.GetID();
    // stop returns the exit status, and 0 means the program ended normally.
    EXPECT_EQ(p->stop(), 0);
  }
  EXPECT_EQ(modeOf(database()), 0600u);
  EXPECT_EQ(modeOf(data / "wendlecroft"), 0700u);
  {
    auto p = start();
    const std::string endpoint = endpointOf(*p);
    ASSERT_FALSE(endpoint.empty()) << p->err().text();
    auto ch = channelTo(endpoint);
    pb::Token account;
    // A token built from the first run's text, not returned by this process, so a match can only
    // come from the database.
    account.Token_ = accountToken;
    pb::KespUser user;
    ASSERT_TRUE(call(ch, "/KespA/KespGetAuth", account, &user).ok());
    EXPECT_EQ(user.GetID(), id);
    EXPECT_EQ(user.GetEmail(), "keep@example.test");
    // The restart neither adds nor drops tokens.
    EXPECT_EQ(user.GetTokenList(), std::vector<std::string>{accountToken});
    pb::Token chat;
    ASSERT_TRUE(call(ch, "/KespA/KespGetVIPChatToken", account, &chat).ok());
    EXPECT_EQ(chat.GetToken(), chatToken);
    EXPECT_EQ(p->stop(), 0);
  }
}

TEST_F(DevBackendProgram, ADamagedDatabaseFailsTheStartWithAClearText) {
  std::filesystem::create_directories(data / "wendlecroft");
  // 4096 identical bytes, which SQLite rejects as not a database.
  writeBytes(database(), std::string(4096, '\x5a'));
  auto p = start();
  // A damaged database ends the program with status 1, while RefusesWhatItCannotServe expects 2
  // for bad input.
  EXPECT_EQ(p->wait(30s), 1);
  // The program has already ended, so a wait of 0 ms checks the lines that are there.
  EXPECT_FALSE(p->out().waitFor([](const std::string& l) { return l.rfind("listening", 0) == 0; }, 0, 0ms));
  EXPECT_EQ(p->err().text().rfind(
                "devbackend: the account database " + database() + " is damaged (file is not a database)", 0),
            0u)
      << p->err().text();
  // The failed start leaves the file byte for byte as it was.
  EXPECT_EQ(readBytes(database()), std::string(4096, '\x5a'));
}

// Bad arguments, a certificate for another name and a build whose application dials no
// loopback address: status 2 and no listening.
TEST_F(DevBackendProgram, RefusesWhatItCannotServe) {
  // In order: a non-loopback address, a non-numeric port, a port above 65535, a port with no
  // value, an unknown option, a PKI folder that does not exist, and two cases that the trailing
  // comments explain.
  const std::vector<std::vector<std::string>> rows = {
      {"--address", "0.0.0.0", "--port", "0"},
      {"--port", "http"},
      {"--port", "70000"},
      {"--port"},
      {"--colour", "blue"},
      {"--pki", "/nonexistent", "--port", "0"},
      {"--pki", TESTPKI_DIR, "--port", "0"},  // the store's test server certificate
      {},                                     // this build's application dials the production endpoints
  };
  for (const auto& args : rows) {
    auto p = start(args);
    // The first argument tells the rows apart in a failure, and "(none)" stands for the empty row.
    EXPECT_EQ(p->wait(30s), 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(p->out().waitFor([](const std::string& l) { return l.rfind("listening", 0) == 0; }, 0, 0ms));
  }
}

// A port that another program listens on: one line that says so and what to do, status 2, and
// the other program's socket still listens. No line of gRPC's own about the bind.
TEST_F(DevBackendProgram, APortThatAnotherProgramHoldsIsOneLine) {
  for (bool v6 : {false, true}) {
    testsupport::LoopbackListener other(v6);
    // A failed listener is tolerated only for IPv6. On IPv4 it is a failure.
    if (other.fd() < 0) {
      EXPECT_TRUE(v6) << "no 127.0.0.1 listener";
      continue;  // no IPv6 loopback here
    }
    const std::string port = std::to_string(other.port());
    auto p = start({"--address", v6 ? "::1" : "127.0.0.1", "--port", port});
    EXPECT_EQ(p->wait(30s), 2) << port;
    // Waits until stderr closes, up to 10 s, so every line is in before the whole output is
    // compared.
    const auto deadline = e2e::Clock::now() + 10s;
    while (!p->err().closed() && e2e::Clock::now() < deadline) p->err().waitForMore(p->err().size(), deadline);
    // An IPv6 address is written in brackets before the port, and an IPv4 address is not.
    const std::vector<std::string> expected = {"devbackend: " + std::string(v6 ? "[::1]:" : "127.0.0.1:") + port +
                                               " is in use by another program; stop it, or listen on another port "
                                               "with --port"};
    std::vector<std::string> got;
    for (const auto& l : p->err().lines()) got.push_back(l.text);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(p->out().size(), 0u) << p->out().text();
    // The other program's socket still accepts connections after the failed bind.
    EXPECT_TRUE(other.accepts());
  }
}

}  // namespace
