// The "file" backend: one file per item in a directory, mode 0600, sealed with
// AES-256-GCM under a key derived with scrypt from the passphrase and a random salt of
// the file. The passphrase is asked for on every read and write.
//
// File name: the key with every byte outside [A-Za-z0-9_-] written as %XX, then
// ".cred"; so a key can never name a path outside the directory, a hidden file or
// another program's file.
#pragma once

#include <memory>
#include <string>

#include "pkg/credstore/credstore.h"
#include "pkg/util/operatingsystem.h"

namespace credstore {

// scrypt cost of new seals: N = 2^scryptLog2N (r = 8, p = 1), clamped to 2^10 to 2^15.
// Files record their own cost; a file opens when its cost is one this program writes
// (r = 8, p = 1, N from 2^10 to 2^15), so one attempt stays under 32 MiB and a second.
inline constexpr int kDefaultScryptLog2N = 15;

// The most an item's file may hold. What is larger, or is no regular file (a FIFO is not
// waited on), is read as a file that is no record: "cannot read <path>: not a credentials
// file", as for a file of another kind.
inline constexpr size_t kMaxRecordBytes = size_t(1) << 20;

// The store in dir, whose files it reaches through os.
std::shared_ptr<Keyring> openFileStore(std::shared_ptr<util::OperatingSystem> os, std::string dir,
                                       PromptFunc passphrase, int scryptLog2N = kDefaultScryptLog2N);

// The file name that holds key; an error for an empty key or a name too long for the
// file system.
util::Result<std::string> fileNameForKey(const std::string& key);

}  // namespace credstore
