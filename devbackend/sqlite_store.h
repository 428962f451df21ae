// The development backend's accounts, account tokens and chat tokens in a SQLite database file
// that only its owner can reach (file 0600, folder 0700). Every write is one transaction; a
// file that is not a whole database of this program is refused when it is opened.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>

#include "devbackend/accounts.h"
#include "pkg/util/operatingsystem.h"

namespace devbackend {

// $XDG_DATA_HOME/wendlecroft/devbackend-accounts.sqlite, with ~/.local/share when
// XDG_DATA_HOME is unset or not an absolute path (util::baseDirectory, through os).
util::Result<std::string> defaultDatabasePath(const util::OperatingSystem& os);

class SqliteAccountStore final : public AccountStore {
 public:
  // Opens the database at path, making it (and a missing folder of it, mode 0700) when there
  // is none; the folder and the file are made and looked at through os (SQLite opens the
  // file itself). Fails with "the account database <path> is damaged (...)" when the file is
  // not a sound database of this program, and with its own text for every other failure.
  static util::Result<std::unique_ptr<SqliteAccountStore>> open(util::OperatingSystem& os, const std::string& path);
  ~SqliteAccountStore() override;

  util::Result<std::optional<Account>> byEmail(const std::string& email) override;
  util::Result<std::optional<Account>> byToken(const std::string& token) override;
  util::Status addToken(const std::string& email, const std::string& token, int64_t createdAt) override;
  util::Status remove(const std::string& email) override;
  util::Result<std::string> chatToken(int64_t accountId, const std::string& candidate) override;

 private:
  class Statement;
  SqliteAccountStore() = default;
  util::Status exec(const char* sql);
  util::Result<std::optional<Account>> accountWhere(Statement& select);
  util::Error failure(const std::string& what) const;

  std::mutex mu_;
  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace devbackend
