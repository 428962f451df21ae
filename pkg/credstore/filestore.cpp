/*
 * Keeps each credential item in its own file in one directory, sealed with AES-256-GCM under a key
 * that scrypt derives from a passphrase. Set encodes the item as CBOR, seals it with a fresh salt
 * and nonce, and writes it durably. Get reads the file, unseals it and decodes it. Remove only
 * deletes the file. File names come from fileNameForKey, and all file access goes through os_. The
 * passphrase, the derived key and the plaintext string are wiped with OPENSSL_cleanse once they
 * have been used.
 */
#include "pkg/credstore/filestore.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "pkg/util/crypto_library.h"
#include "pkg/util/durable_file.h"
#include "pkg/util/operatingsystem.h"

namespace credstore {

namespace {

// Layout: magic(5) log2N(1) r(1) p(1) salt(16) nonce(12) ciphertext tag(16); the
// plaintext is the item as CBOR.
// The header (everything before the ciphertext) and the item key are authenticated data.
constexpr char kMagic[5] = {'W', 'C', 'R', 'D', 1};
// kHeaderLen is 5 + 3 + 16 + 12 = 36 bytes, so a record holds at least 36 + 16 = 52 bytes, with
// ciphertext exactly as long as the CBOR plaintext.
constexpr size_t kSaltLen = 16, kNonceLen = 12, kTagLen = 16, kKeyLen = 32;
constexpr size_t kHeaderLen = sizeof kMagic + 3 + kSaltLen + kNonceLen;
// scrypt r = 8, p = 1; with N = 2^15 about 32 MiB and a few tenths of a second.
constexpr uint8_t kR = 8, kP = 1;
// The same range applies when writing (openFileStore clamps to it) and when reading (deriveKey
// refuses anything outside it).
constexpr uint8_t kMinLog2N = 10, kMaxLog2N = 15;
constexpr const char* kSuffix = ".cred";

// Owns one EVP_CIPHER_CTX and frees it at scope exit, so every early return in seal or unseal
// releases it. Copying is deleted, so it is freed once. p is null if allocation failed, and both
// users test it first.
struct CipherCtx {
  explicit CipherCtx(const util::CryptoLibrary& lib) : c(lib), p(lib.EVP_CIPHER_CTX_new()) {}
  ~CipherCtx() { c.EVP_CIPHER_CTX_free(p); }
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  const util::CryptoLibrary& c;
  EVP_CIPHER_CTX* p;
};

void cleanse(const util::CryptoLibrary& c, std::string& s) {
  if (!s.empty()) c.OPENSSL_cleanse(s.data(), s.size());
}

util::Result<std::vector<uint8_t>> deriveKey(const util::CryptoLibrary& c, const std::string& passphrase,
                                             const uint8_t* salt, uint8_t log2N, uint8_t r, uint8_t p) {
  // Only the costs this program writes: r = 8, p = 1 and N from 2^10 to 2^15 (at most
  // 32 MiB and a few tenths of a second), so a planted file cannot cost more than one of ours.
  if (log2N < kMinLog2N || log2N > kMaxLog2N || r != kR || p != kP)
    return util::fail(util::newError("unsupported key derivation parameters"));
  std::vector<uint8_t> key(kKeyLen);
  uint64_t n = uint64_t{1} << log2N;
  // scrypt needs about 128·r·N bytes. At the top cost that is 128·8·(32768+3) = 33,557,504 bytes,
  // and 1 MiB of slack is added on top.
  uint64_t maxmem = 128 * uint64_t{r} * (n + p + 2) + (uint64_t{1} << 20);
  if (c.EVP_PBE_scrypt(passphrase.data(), passphrase.size(), salt, kSaltLen, n, r, p, maxmem, key.data(), key.size()) !=
      1)
    return util::fail(util::newError("key derivation failed"));
  return key;
}

// data is stored as a CBOR byte string rather than text, so any bytes survive the round trip.
std::string encodeItem(const Item& item) {
  nlohmann::json j = {
      {"key", item.key},
      {"data", nlohmann::json::binary(std::vector<uint8_t>(item.data.begin(), item.data.end()))},
      {"label", item.label},
      {"description", item.description},
      {"keychainNotTrustApplication", item.keychainNotTrustApplication},
      {"keychainNotSynchronizable", item.keychainNotSynchronizable},
  };
  auto cbor = nlohmann::json::to_cbor(j);
  return std::string(cbor.begin(), cbor.end());
}

util::Result<Item> decodeItem(const std::string& bytes) {
  // strict = true refuses trailing bytes, and allow_exceptions = false turns malformed input into
  // a discarded value instead of an exception.
  auto j = nlohmann::json::from_cbor(bytes, true, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("data") || !j["data"].is_binary())
    return util::fail(util::newError("the item record is damaged"));
  Item item;
  // Fields other than data may be absent and take these defaults; Get then overwrites key with the
  // key it was asked for.
  item.key = j.value("key", "");
  const auto& data = j["data"].get_binary();
  item.data.assign(data.begin(), data.end());
  item.label = j.value("label", "");
  item.description = j.value("description", "");
  item.keychainNotTrustApplication = j.value("keychainNotTrustApplication", false);
  item.keychainNotSynchronizable = j.value("keychainNotSynchronizable", false);
  return item;
}

util::Error notCredentialsFile(const std::string& path) {
  return util::errorf("cannot read %s: not a credentials file", path);
}

class fileStore final : public Keyring {
 public:
  fileStore(std::shared_ptr<util::OperatingSystem> os, std::string dir, PromptFunc passphrase, int log2N)
      : os_(std::move(os)),
        dir_(std::move(dir)),
        passphrase_(std::move(passphrase)),
        log2N_(static_cast<uint8_t>(log2N)) {}

  util::Result<Item> Get(const std::string& key) override {
    auto path = pathFor(key);
    if (!path) return util::fail(path.error());
    // Before the passphrase, so that every secret in memory can be wiped.
    auto lib = util::cryptoLibrary();
    if (!lib) return util::fail(lib.error());
    const util::CryptoLibrary& c = **lib;
    // The passphrase is asked for first, whether the item exists or not.
    auto pass = askPassphrase();
    if (!pass) return util::fail(pass.error());
    auto sealed = util::readRegularFile(*os_, *path, kMaxRecordBytes);
    if (!sealed) {
      cleanse(c, *pass);
      // A missing file is reported as ErrKeyNotFound, but only after the passphrase was asked for.
      if (util::errnoOf(sealed.error()) == ENOENT) return util::fail(ErrKeyNotFound);
      // A FIFO (not waited on), a directory or a file larger than any record: not one of ours.
      if (util::is(sealed.error(), util::ErrNotRegularFile) || util::is(sealed.error(), util::ErrFileTooLarge))
        return util::fail(notCredentialsFile(*path));
      return util::fail(sealed.error());
    }
    // The item key is part of the authenticated data, so a record copied under another key's file
    // name fails to unseal.
    auto plain = unseal(c, *sealed, key, *pass, *path);
    cleanse(c, *pass);
    if (!plain) return util::fail(plain.error());
    auto item = decodeItem(*plain);
    cleanse(c, *plain);
    if (!item) return util::fail(util::errorf("cannot read %s: %w", *path, item.error()));
    // The key stored inside the record is not used; authentication has already tied the file to
    // the key asked for.
    item->key = key;
    return item;
  }

  util::Status Remove(const std::string& key) override {
    auto path = pathFor(key);
    if (!path) return util::fail(path.error());
    // Removing needs only the file name, so no passphrase is asked for.
    if (auto removed = os_->Remove(*path); !removed) {
      if (os_->IsNotExist(removed.error())) return util::fail(ErrKeyNotFound);
      return removed;
    }
    return {};
  }

  util::Status Set(const Item& item) override {
    auto path = pathFor(item.key);
    if (!path) return util::fail(path.error());
    auto lib = util::cryptoLibrary();
    if (!lib) return util::fail(lib.error());
    const util::CryptoLibrary& c = **lib;
    auto pass = askPassphrase();
    if (!pass) return util::fail(pass.error());
    std::string plain = encodeItem(item);
    // Each Set draws a fresh salt and nonce, so the key and the nonce differ on every write, at
    // the cost of one scrypt run.
    auto sealed = seal(c, plain, item.key, *pass, log2N_);
    cleanse(c, *pass);
    cleanse(c, plain);
    if (!sealed) return util::fail(sealed.error());
    return writeAtomically(*path, *sealed);
  }

 private:
  util::Result<std::string> pathFor(const std::string& key) const {
    auto name = fileNameForKey(key);
    if (!name) return name;
    // An empty dir_ means the current directory: the key "a b" becomes "./a%20b.cred".
    return (dir_.empty() ? std::string(".") : dir_) + "/" + *name;
  }

  util::Result<std::string> askPassphrase() const {
    if (!passphrase_) return util::fail(util::newError("no passphrase function is set for the file credentials store"));
    return passphrase_("Enter passphrase to unlock \"" + dir_ + "\"");
  }

  static util::Result<std::string> seal(const util::CryptoLibrary& c, const std::string& plain, const std::string& key,
                                        const std::string& pass, uint8_t log2N) {
    std::string header(kMagic, sizeof kMagic);
    header.push_back(static_cast<char>(log2N));
    header.push_back(static_cast<char>(kR));
    header.push_back(static_cast<char>(kP));
    // One RAND_bytes call fills both the 16-byte salt and the 12-byte nonce. Both are read back
    // out of the header, so the bytes written are exactly those that keyed the cipher.
    uint8_t random[kSaltLen + kNonceLen];
    if (c.RAND_bytes(random, sizeof random) != 1) return util::fail(util::newError("no secure random bytes available"));
    header.append(reinterpret_cast<const char*>(random), sizeof random);
    const auto* salt = reinterpret_cast<const uint8_t*>(header.data()) + sizeof kMagic + 3;
    const auto* nonce = salt + kSaltLen;
    auto dk = deriveKey(c, pass, salt, log2N, kR, kP);
    if (!dk) return util::fail(dk.error());

    CipherCtx ctx(c);
    std::string out = header;
    out.resize(kHeaderLen + plain.size() + kTagLen);
    auto* ct = reinterpret_cast<uint8_t*>(out.data()) + kHeaderLen;
    int len = 0, fin = 0;
    // The header and then the item key go in as authenticated data (null output), and only the
    // plaintext yields ciphertext. GCM produces no bytes at final, so the tag is placed right
    // after plain.size() bytes.
    bool ok = ctx.p && c.EVP_EncryptInit_ex(ctx.p, c.EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              c.EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
              c.EVP_EncryptInit_ex(ctx.p, nullptr, nullptr, dk->data(), nonce) == 1 &&
              c.EVP_EncryptUpdate(ctx.p, nullptr, &len, reinterpret_cast<const uint8_t*>(header.data()),
                                  static_cast<int>(header.size())) == 1 &&
              c.EVP_EncryptUpdate(ctx.p, nullptr, &len, reinterpret_cast<const uint8_t*>(key.data()),
                                  static_cast<int>(key.size())) == 1 &&
              c.EVP_EncryptUpdate(ctx.p, ct, &len, reinterpret_cast<const uint8_t*>(plain.data()),
                                  static_cast<int>(plain.size())) == 1 &&
              c.EVP_EncryptFinal_ex(ctx.p, ct + len, &fin) == 1 &&
              c.EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, kTagLen, ct + plain.size()) == 1;
    // The key is wiped whether encryption succeeded or not.
    c.OPENSSL_cleanse(dk->data(), dk->size());
    if (!ok) return util::fail(util::newError("encryption failed"));
    return out;
  }

  static util::Result<std::string> unseal(const util::CryptoLibrary& c, const std::string& sealed,
                                          const std::string& key, const std::string& pass, const std::string& path) {
    // A record too short for header plus tag, or with other magic bytes, is refused before any
    // scrypt work.
    if (sealed.size() < kHeaderLen + kTagLen || std::memcmp(sealed.data(), kMagic, sizeof kMagic) != 0)
      return util::fail(notCredentialsFile(path));
    const auto* bytes = reinterpret_cast<const uint8_t*>(sealed.data());
    const uint8_t* params = bytes + sizeof kMagic;
    const uint8_t* salt = params + 3;
    const uint8_t* nonce = salt + kSaltLen;
    // The costs come from the file itself, so a record written with any log2N from 10 to 15 still
    // opens.
    auto dk = deriveKey(c, pass, salt, params[0], params[1], params[2]);
    if (!dk) return util::fail(util::errorf("cannot read %s: %w", path, dk.error()));

    size_t ctLen = sealed.size() - kHeaderLen - kTagLen;
    std::string plain(ctLen, '\0');
    auto* pt = reinterpret_cast<uint8_t*>(plain.data());
    CipherCtx ctx(c);
    int len = 0, fin = 0;
    // The last 16 bytes are the tag; everything between the header and the tag is ciphertext.
    std::vector<uint8_t> tag(bytes + kHeaderLen + ctLen, bytes + sealed.size());
    bool ok = ctx.p && c.EVP_DecryptInit_ex(ctx.p, c.EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              c.EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
              c.EVP_DecryptInit_ex(ctx.p, nullptr, nullptr, dk->data(), nonce) == 1 &&
              c.EVP_DecryptUpdate(ctx.p, nullptr, &len, bytes, static_cast<int>(kHeaderLen)) == 1 &&
              c.EVP_DecryptUpdate(ctx.p, nullptr, &len, reinterpret_cast<const uint8_t*>(key.data()),
                                  static_cast<int>(key.size())) == 1 &&
              c.EVP_DecryptUpdate(ctx.p, pt, &len, bytes + kHeaderLen, static_cast<int>(ctLen)) == 1 &&
              c.EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
              c.EVP_DecryptFinal_ex(ctx.p, pt + len, &fin) == 1;
    c.OPENSSL_cleanse(dk->data(), dk->size());
    if (!ok) {
      // Plaintext decrypted before the tag check is wiped and never returned.
      cleanse(c, plain);
      return util::fail(util::errorf("cannot unlock %s: the passphrase is wrong or the file is damaged", path));
    }
    return plain;
  }

  util::Status writeAtomically(const std::string& path, const std::string& bytes) const {
    if (auto made = os_->MkdirAll(dir_.empty() ? std::string(".") : dir_, 0700); !made) return made;
    return util::writeFileDurably(*os_, path, bytes, 0600);
  }

  std::shared_ptr<util::OperatingSystem> os_;
  std::string dir_;
  PromptFunc passphrase_;
  uint8_t log2N_;
};

}  // namespace

// Letters, digits, "_" and "-" are kept, and every other byte, "." "/" and "%" included, becomes
// %XX. Distinct keys therefore give distinct names that cannot leave the directory: "a/b" becomes
// "a%2Fb.cred".
util::Result<std::string> fileNameForKey(const std::string& key) {
  if (key.empty()) return util::fail(util::newError("the item key is empty"));
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string name;
  for (char ch : key) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      name.push_back(ch);
    } else {
      name.push_back('%');
      name.push_back(hex[c >> 4]);
      name.push_back(hex[c & 0xf]);
    }
  }
  name += kSuffix;
  // Leave room for the temporary's name (util::DurableFile) within NAME_MAX (255).
  if (name.size() > 255 - util::kTemporaryNameExtra) return util::fail(util::newError("the item key is too long"));
  return name;
}

std::shared_ptr<Keyring> openFileStore(std::shared_ptr<util::OperatingSystem> os, std::string dir,
                                       PromptFunc passphrase, int scryptLog2N) {
  // Costs out of range are clamped, not refused: 20 becomes 15 and 0 becomes 10.
  if (scryptLog2N < kMinLog2N) scryptLog2N = kMinLog2N;
  if (scryptLog2N > kMaxLog2N) scryptLog2N = kMaxLog2N;
  return std::make_shared<fileStore>(std::move(os), std::move(dir), std::move(passphrase), scryptLog2N);
}

}  // namespace credstore
