/*
 * Keeps the development backend's accounts in one SQLite file and refuses any file that is not a
 * sound database of this program. open first makes or narrows the folder and file through os, then
 * lets SQLite open the file, checks its pages, layout version and table count, writes the schema
 * into an empty database, and prepares every statement once to prove the tables fit. Each public
 * method holds mu_ for its whole run, opens a Transaction, runs Statement objects and commits. An
 * early return leaves the Transaction to roll back. Statement keeps its first failing result code,
 * so chained bind and step calls stop there and ok() reports it.
 */
#include "devbackend/sqlite_store.h"

#include <fcntl.h>

#include <cstring>
#include <vector>

#include "pkg/util/base_directory.h"

namespace devbackend {

namespace {

// The layout of version 1 (PRAGMA user_version). Ids are never given out twice.
constexpr int kSchemaVersion = 1;
// The user_version is set in the same script as the tables, and open runs that script in one write
// transaction, so a version-0 database that has tables was not made here.
const char* const kSchema =
    "CREATE TABLE accounts("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  email TEXT NOT NULL UNIQUE,"
    "  created_at INTEGER NOT NULL,"
    "  chat_token TEXT);"
    "CREATE TABLE account_tokens("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  token TEXT NOT NULL UNIQUE,"
    "  account_id INTEGER NOT NULL REFERENCES accounts(id));"
    "CREATE INDEX account_tokens_of_account ON account_tokens(account_id);"
    "PRAGMA user_version = 1;";

const char* const kAccountByEmail = "SELECT id, email, created_at, chat_token FROM accounts WHERE email = ?1";
const char* const kAccountByToken =
    "SELECT a.id, a.email, a.created_at, a.chat_token FROM accounts a"
    " JOIN account_tokens t ON t.account_id = a.id WHERE t.token = ?1";
const char* const kTokensOf = "SELECT token FROM account_tokens WHERE account_id = ?1 ORDER BY id";
// When the email already has an account, the insert does nothing and keeps its id and created_at,
// so kAccountIdOf finds the id in both cases.
const char* const kAddAccount = "INSERT INTO accounts(email, created_at) VALUES(?1, ?2) ON CONFLICT(email) DO NOTHING";
const char* const kAccountIdOf = "SELECT id FROM accounts WHERE email = ?1";
const char* const kAddToken = "INSERT INTO account_tokens(account_id, token) VALUES(?1, ?2)";
// Tokens are deleted before the account because foreign_keys is on and account_tokens rows refer
// to accounts(id).
const char* const kRemoveTokens =
    "DELETE FROM account_tokens WHERE account_id IN (SELECT id FROM accounts WHERE email = ?1)";
const char* const kRemoveAccount = "DELETE FROM accounts WHERE email = ?1";
// Only the first candidate is ever kept: with NULL the row takes it, otherwise nothing changes and
// kChatTokenOf reads back the kept token.
const char* const kSetChatToken = "UPDATE accounts SET chat_token = ?2 WHERE id = ?1 AND chat_token IS NULL";
const char* const kChatTokenOf = "SELECT chat_token FROM accounts WHERE id = ?1";

// Every statement the store runs: a database whose tables do not fit them is not ours.
const char* const kAllStatements[] = {kAccountByEmail, kAccountByToken, kTokensOf,      kAddAccount,   kAccountIdOf,
                                      kAddToken,       kRemoveTokens,   kRemoveAccount, kSetChatToken, kChatTokenOf};

// "<what> <path>: <the system's text for the error's number>".
util::Error errnoText(const std::string& what, const std::string& path, const util::Error& err) {
  return util::newError(what + " " + path + ": " + std::strerror(util::errnoOf(err)));
}

// Makes the folder (and missing parents) with mode 0700.
util::Status makePrivateFolder(util::OperatingSystem& os, const std::string& dir) {
  // Lstat does not follow a link, so a link in the folder's place counts as present; open then
  // checks the folder with Stat, which follows it.
  auto found = os.Lstat(dir);
  if (!found) {
    if (!os.IsNotExist(found.error())) return util::fail(errnoText("cannot look at", dir, found.error()));
    // Parents are made first, one level each, so every missing folder gets 0700 and existing ones
    // are not touched. For "/a/b/c" with only /a present: "/a" is found, then "/a/b" and "/a/b/c"
    // are made. The slash > 0 test stops the recursion before the root.
    const size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
      if (auto up = makePrivateFolder(os, dir.substr(0, slash)); !up) return up;
    if (auto made = os.MkdirAll(dir, 0700); !made)
      return util::fail(errnoText("cannot make the folder", dir, made.error()));
    return {};
  }
  if (!found->isDir && !found->isSymlink) return util::fail(util::newError(dir + " is not a folder"));
  return {};
}

}  // namespace

util::Result<std::string> defaultDatabasePath(const util::OperatingSystem& os) {
  auto base = util::baseDirectory(os, "XDG_DATA_HOME", "/.local/share");
  // An empty result fails too, since its [0] is the terminating null character.
  if (!base || (*base)[0] != '/')
    return util::fail(util::newError("neither XDG_DATA_HOME nor HOME names an absolute folder"));
  std::string data = std::move(*base);
  while (data.size() > 1 && data.back() == '/') data.pop_back();
  return data + "/wendlecroft/devbackend-accounts.sqlite";
}

// One prepared statement, finalized with its scope.
class SqliteAccountStore::Statement {
 public:
  // A failed prepare leaves its code in rc_, so the following bind and step calls do nothing and
  // ok() stays false; finalizing a null statement does nothing in SQLite.
  Statement(sqlite3* db, const char* sql) : db_(db) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_ROW and SQLITE_DONE are what step leaves in rc_ on success, so they count as ok.
  bool ok() const { return rc_ == SQLITE_OK || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE; }
  Statement& bind(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away before the step.
    if (ok()) rc_ = sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int i, int64_t v) {
    if (ok()) rc_ = sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  // True while there is a row; false at the end or on a failure (ok() tells which).
  bool step() {
    if (!ok()) return false;
    rc_ = sqlite3_step(stmt_);
    return rc_ == SQLITE_ROW;
  }
  int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    // The length comes from sqlite3_column_bytes, so bytes after a NUL are kept; a NULL column,
    // such as a chat_token not yet set, reads as "".
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

namespace {

// BEGIN IMMEDIATE (writes) or BEGIN (reads) now; ROLLBACK unless commit() went through.
class Transaction {
 public:
  // BEGIN IMMEDIATE takes the write lock at the start, so a competing writer waits out the busy
  // timeout here and does not fail halfway through.
  Transaction(sqlite3* db, bool write) : db_(db) {
    begun_ = sqlite3_exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~Transaction() {
    // A failed COMMIT leaves done_ false, so the transaction is still rolled back.
    if (begun_ && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool begun() const { return begun_; }
  bool commit() {
    done_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    return done_;
  }

 private:
  sqlite3* db_;
  bool begun_ = false, done_ = false;
};

}  // namespace

// sqlite3_errmsg tells about the connection's latest call, so this must come right after the call
// that failed.
util::Error SqliteAccountStore::failure(const std::string& what) const {
  return util::newError("account database " + path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

util::Status SqliteAccountStore::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return util::fail(failure(sql));
  return {};
}

util::Result<std::unique_ptr<SqliteAccountStore>> SqliteAccountStore::open(util::OperatingSystem& os,
                                                                           const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string dir = path.substr(0, slash);
    if (auto made = makePrivateFolder(os, dir); !made) return util::fail(made.error());
    // The database's own folder is for its owner only, also when it was there before (a link
    // to it is followed).
    auto info = os.Stat(dir);
    if (!info) return util::fail(errnoText("cannot look at", dir, info.error()));
    // Only the group and other bits are cleared; the owner's bits stay. For example, 0755 becomes
    // 0700.
    if ((info->mode & 077) != 0) {
      auto folder = os.OpenFile(dir, O_RDONLY | O_DIRECTORY, 0);
      util::Status narrowed = folder ? (*folder)->Chmod(info->mode & 0700) : util::fail(folder.error());
      if (!narrowed) return util::fail(errnoText("cannot make private the folder", dir, narrowed.error()));
    }
  }

  // Made (or found) here first, so that it is never readable by others, not even for a moment,
  // and so that a link in its place is refused; SQLite's journal takes the file's mode.
  auto file = os.OpenFile(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!file) return util::fail(errnoText("cannot open the account database", path, file.error()));
  auto info = (*file)->Stat();
  const bool regular = info && info->isRegular;
  util::Status privateMode;
  // A regular file with another mode, for example 0644, is set to 0600; the close comes before
  // either failure return so that no return leaves the descriptor open.
  if (regular && info->mode != 0600) privateMode = (*file)->Chmod(0600);
  (void)(*file)->Close();
  if (!regular) return util::fail(util::newError("the account database " + path + " is not a file"));
  if (!privateMode) return util::fail(errnoText("cannot make private the account database", path, privateMode.error()));

  std::unique_ptr<SqliteAccountStore> s(new SqliteAccountStore());
  s->path_ = path;
  // There is no SQLITE_OPEN_CREATE because the file was just made above, and SQLITE_OPEN_NOFOLLOW
  // refuses a link put there since then. FULLMUTEX lets the connection be used from any thread.
  const int rc = sqlite3_open_v2(path.c_str(), &s->db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = s->db_ ? sqlite3_errmsg(s->db_) : sqlite3_errstr(rc);
    return util::fail(util::newError("cannot open the account database " + path + ": " + why));
  }
  sqlite3_extended_result_codes(s->db_, 1);
  // Waits up to 5000 ms for a lock held by another connection before a call fails as busy.
  sqlite3_busy_timeout(s->db_, 5000);

  auto damaged = [&](const std::string& why) {
    return util::fail(util::newError("the account database " + path + " is damaged (" + why +
                                     "); move it away to start with no accounts"));
  };
  // Reading the header and every page: a file that is not a database, or one with broken pages.
  {
    // A sound database answers with the single row "ok"; otherwise the first problem found is
    // reported.
    Statement check(s->db_, "PRAGMA quick_check");
    std::vector<std::string> problems;
    while (check.step()) problems.push_back(check.text(0));
    if (!check.ok()) return damaged(sqlite3_errmsg(s->db_));
    if (problems != std::vector<std::string>{"ok"}) return damaged(problems.empty() ? "no check result" : problems[0]);
  }
  int64_t version = -1, tables = -1;
  {
    Statement v(s->db_, "PRAGMA user_version");
    if (v.step()) version = v.integer(0);
    Statement t(s->db_, "SELECT count(*) FROM sqlite_schema");
    if (t.step()) tables = t.integer(0);
    if (!v.ok() || !t.ok()) return damaged(sqlite3_errmsg(s->db_));
  }
  if (version > kSchemaVersion)
    return util::fail(util::newError("the account database " + path + " was made by a newer version (layout " +
                                     std::to_string(version) + ")"));
  // An empty file reads as version 0 with 0 tables and gets the schema; version 0 with tables
  // belongs to someone else.
  if (version == 0 && tables != 0) return damaged("tables of another program");
  // foreign_keys is a setting of each connection, not of the file, so it is set on every open.
  if (auto on = s->exec("PRAGMA foreign_keys = ON"); !on) return util::fail(on.error());
  if (version == 0) {
    Transaction tx(s->db_, true);
    if (!tx.begun()) return util::fail(s->failure("cannot begin"));
    if (auto made = s->exec(kSchema); !made) return util::fail(made.error());
    if (!tx.commit()) return util::fail(s->failure("cannot commit"));
  }
  // Preparing a statement fails on a missing table or column, which catches a version-1 database
  // whose tables differ.
  for (const char* sql : kAllStatements) {
    Statement st(s->db_, sql);
    if (!st.ok()) return damaged(sqlite3_errmsg(s->db_));
  }
  return s;
}

SqliteAccountStore::~SqliteAccountStore() { sqlite3_close(db_); }

// Only the first row is read; email and token are both UNIQUE, so either lookup matches at most
// one account. The account's tokens follow in the order they were added.
util::Result<std::optional<Account>> SqliteAccountStore::accountWhere(Statement& select) {
  if (!select.step()) {
    if (!select.ok()) return util::fail(failure("cannot read an account"));
    return std::optional<Account>();
  }
  Account a;
  a.id = select.integer(0);
  a.email = select.text(1);
  a.createdAt = select.integer(2);
  a.chatToken = select.text(3);
  Statement tokens(db_, kTokensOf);
  tokens.bind(1, a.id);
  while (tokens.step()) a.tokens.push_back(tokens.text(0));
  if (!tokens.ok()) return util::fail(failure("cannot read the account tokens"));
  return std::optional<Account>(std::move(a));
}

util::Result<std::optional<Account>> SqliteAccountStore::byEmail(const std::string& email) {
  std::lock_guard lock(mu_);
  // A read transaction, so the account row and its tokens come from one snapshot.
  Transaction tx(db_, false);
  if (!tx.begun()) return util::fail(failure("cannot begin"));
  Statement select(db_, kAccountByEmail);
  select.bind(1, email);
  return accountWhere(select);
}

util::Result<std::optional<Account>> SqliteAccountStore::byToken(const std::string& token) {
  std::lock_guard lock(mu_);
  Transaction tx(db_, false);
  if (!tx.begun()) return util::fail(failure("cannot begin"));
  Statement select(db_, kAccountByToken);
  select.bind(1, token);
  return accountWhere(select);
}

util::Status SqliteAccountStore::addToken(const std::string& email, const std::string& token, int64_t createdAt) {
  std::lock_guard lock(mu_);
  Transaction tx(db_, true);
  if (!tx.begun()) return util::fail(failure("cannot begin"));
  Statement add(db_, kAddAccount);
  add.bind(1, email).bind(2, createdAt).step();
  if (!add.ok()) return util::fail(failure("cannot add the account"));
  Statement id(db_, kAccountIdOf);
  id.bind(1, email);
  // A failed step leaves the insert's outcome unclear only in theory; inside this write
  // transaction the row exists unless the read itself failed.
  if (!id.step()) return util::fail(failure("cannot find the account"));
  Statement addToken(db_, kAddToken);
  addToken.bind(1, id.integer(0)).bind(2, token).step();
  if (!addToken.ok()) return util::fail(failure("cannot add the account token"));
  if (!tx.commit()) return util::fail(failure("cannot commit"));
  return {};
}

util::Status SqliteAccountStore::remove(const std::string& email) {
  std::lock_guard lock(mu_);
  Transaction tx(db_, true);
  if (!tx.begun()) return util::fail(failure("cannot begin"));
  Statement tokens(db_, kRemoveTokens);
  tokens.bind(1, email).step();
  Statement account(db_, kRemoveAccount);
  // The account is deleted only after the tokens went; a missing email deletes nothing and still
  // succeeds.
  if (tokens.ok()) account.bind(1, email).step();
  if (!tokens.ok() || !account.ok()) return util::fail(failure("cannot remove the account"));
  if (!tx.commit()) return util::fail(failure("cannot commit"));
  return {};
}

// Returns the kept chat token, storing candidate first only when there is none. A first call with
// "x" keeps and returns "x"; a later call with "y" returns "x". For an unknown id, nothing is
// updated and the select finds no row, so it fails with "no such account".
util::Result<std::string> SqliteAccountStore::chatToken(int64_t accountId, const std::string& candidate) {
  std::lock_guard lock(mu_);
  Transaction tx(db_, true);
  if (!tx.begun()) return util::fail(failure("cannot begin"));
  Statement set(db_, kSetChatToken);
  set.bind(1, accountId).bind(2, candidate).step();
  if (!set.ok()) return util::fail(failure("cannot keep the chat token"));
  Statement get(db_, kChatTokenOf);
  get.bind(1, accountId);
  if (!get.step()) return util::fail(util::newError("no such account"));
  std::string chat = get.text(0);
  if (!tx.commit()) return util::fail(failure("cannot commit"));
  return chat;
}

}  // namespace devbackend
