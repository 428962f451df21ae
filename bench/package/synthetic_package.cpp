/*
 * Writes zip archives laid out like app packages for the package benchmarks. PackageBuilder
 * streams each entry's local header and data to the file as add is called, and it keeps the
 * matching central directory records in memory together with each local header's offset. finish
 * appends that directory and its end records, closes the file and returns the file's size.
 * addBundleHead puts the three fixed entries first. buildManyEntries then adds many tiny stored
 * files, while buildPackage adds large stored slices of a pseudo-random pool, interleaved with
 * deflated text, until enough data is written. Any I/O or zlib failure ends the program through
 * die.
 */
#include "bench/package/synthetic_package.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "bench/package/measure.h"

namespace packagebench {
namespace {

// ---- a minimal archive builder for the synthetic packages (they stay < 4 GiB) ----

void put16(std::string& s, uint32_t v) {
  // Little-endian: put16(s, 0x1234) appends 0x34 then 0x12, and only the low 16 bits of v are
  // kept.
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
void put64(std::string& s, uint64_t v) {
  put32(s, static_cast<uint32_t>(v));
  put32(s, static_cast<uint32_t>(v >> 32));
}

class PackageBuilder {
 public:
  // O_TRUNC makes a rerun over an existing path start from an empty file, which matches offset_
  // starting at 0.
  explicit PackageBuilder(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) die("cannot create " + path + ": " + std::strerror(errno));
  }

  // method 0 (stored) or 8 (deflated: `data` is the raw deflate stream of `size` bytes).
  void add(const std::string& name, uint16_t method, const char* data, size_t stored, uint32_t crc, size_t size) {
    // The local header holds the fixed fields, then the name with no extra field; stored is the
    // byte count written after it, and size is the uncompressed size, equal to stored for method
    // 0.
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, 0);
    put16(h, method);
    put32(h, kDosDate);
    put32(h, crc);
    put32(h, static_cast<uint32_t>(stored));
    put32(h, static_cast<uint32_t>(size));
    put16(h, static_cast<uint32_t>(name.size()));
    put16(h, 0);
    h += name;

    // The central record repeats the header fields and adds offset_, read before this entry is
    // written, so it points at the first byte of this entry's local header.
    std::string c;
    put32(c, 0x02014b50);
    // A high byte of 3 marks the attributes as Unix, which lets the external attributes below
    // carry the regular-file mode 0100644 in their upper 16 bits.
    put16(c, (3 << 8) | 20);
    put16(c, 20);
    put16(c, 0);
    put16(c, method);
    put32(c, kDosDate);
    put32(c, crc);
    put32(c, static_cast<uint32_t>(stored));
    put32(c, static_cast<uint32_t>(size));
    put16(c, static_cast<uint32_t>(name.size()));
    put16(c, 0);
    put16(c, 0);
    put16(c, 0);
    put16(c, 0);
    put32(c, 0100644u << 16);
    put32(c, static_cast<uint32_t>(offset_));
    c += name;
    central_ += c;
    ++count_;

    // write advances offset_, so the next add sees its own start.
    write(h.data(), h.size());
    write(data, stored);
  }

  // The central directory and its end records; past 65,534 entries the counts go into a
  // Zip64 end record (the package stays below 4 GiB, so its sizes and offsets fit).
  uint64_t finish() {
    std::string e;
    const uint64_t directorySize = central_.size();
    // count_ >= 0xffff means 65,535 entries or more; with 70,000 entries, the 16-bit fields below
    // hold 0xffff and the real count goes into the Zip64 record.
    const bool zip64 = count_ >= 0xffff;
    if (zip64) {
      put32(e, 0x06064b50);
      // 44 is the length of the Zip64 end record after its signature and this size field.
      put64(e, 44);
      put16(e, 45);
      put16(e, 45);
      put32(e, 0);
      put32(e, 0);
      put64(e, count_);
      put64(e, count_);
      put64(e, directorySize);
      put64(e, offset_);
      // The locator points at the Zip64 end record, which begins right after the directory:
      // offset_ is still the directory's start because nothing has been written yet, so the record
      // is at offset_ plus directorySize.
      put32(e, 0x07064b50);
      put32(e, 0);
      put64(e, offset_ + directorySize);
      put32(e, 1);
    }
    const uint32_t shortCount = zip64 ? 0xffff : static_cast<uint32_t>(count_);
    put32(e, 0x06054b50);
    put16(e, 0);
    put16(e, 0);
    put16(e, shortCount);
    put16(e, shortCount);
    put32(e, static_cast<uint32_t>(directorySize));
    put32(e, static_cast<uint32_t>(offset_));
    put16(e, 0);
    central_ += e;
    // The write moves offset_ from the directory's start to the end of the file, so finish returns
    // the total size.
    write(central_.data(), central_.size());
    if (::close(fd_) != 0) die(std::string("close: ") + std::strerror(errno));
    return offset_;
  }

 private:
  // A fixed packed DOS date and time, so every build writes identical timestamps.
  static constexpr uint32_t kDosDate = (((2024 - 1980) << 25) | (5 << 21) | (17 << 16)) | ((13 << 11) | (45 << 5));

  // ::write may write fewer bytes than asked, so this loops until all n bytes are written, retries
  // on EINTR and dies on any other error.
  void write(const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        die(std::string("write: ") + std::strerror(errno));
      }
      p += w;
      n -= static_cast<size_t>(w);
      offset_ += static_cast<uint64_t>(w);
    }
  }

  int fd_ = -1;
  uint64_t offset_ = 0;
  size_t count_ = 0;
  std::string central_;
};

uint32_t crcOf(const char* p, size_t n) {
  // zlib's CRC-32 starting from 0, the value the headers carry.
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n)));
}

std::string deflateRaw(const std::string& in) {
  z_stream z{};
  // Negative window bits make zlib emit raw deflate with no zlib header or trailer, which is the
  // form method 8 expects inside an archive.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) die("deflateInit2");
  // deflateBound sizes out for the worst case, so the single Z_FINISH call must reach
  // Z_STREAM_END; out is then cut to total_out.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) die("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string xmlPlist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

// The entries every synthetic package starts with: the top folder, the Info.plist and the
// manifest.
void addBundleHead(PackageBuilder& b, SyntheticPackage& built) {
  // Every head entry is stored, so both sizes are data.size(); built.entries counts these entries
  // so that callers' entry targets include them.
  auto addStored = [&](const std::string& name, const std::string& data) {
    b.add(name, 0, data.data(), data.size(), crcOf(data.data(), data.size()), data.size());
    ++built.entries;
  };
  // A name ending in a slash with no data is a folder entry; its CRC is that of zero bytes.
  addStored("Payload/", "");
  addStored("Payload/Bench.app/Info.plist", xmlPlist("<key>CFBundleExecutable</key><string>Bench</string>"));
  addStored("Payload/Bench.app/SC_Info/Manifest.plist",
            xmlPlist("<key>SinfPaths</key><array><string>SC_Info/Bench.sinf</string>"
                     "<string>PlugIns/Ext.appex/SC_Info/Ext.sinf</string></array>"));
}

}  // namespace

// The head adds three entries, so the loop adds entries − 3 tiles; asking for 3 or fewer yields
// only the head.
SyntheticPackage buildManyEntries(const std::string& path, size_t entries) {
  PackageBuilder b(path);
  SyntheticPackage built;
  addBundleHead(b, built);
  for (size_t i = 0; built.entries < entries; ++i) {
    const std::string name =
        "Payload/Bench.app/Assets/" + std::to_string(i / 1000) + "/tile-" + std::to_string(i) + ".png";
    const std::string data = "tile " + std::to_string(i) + "\n";
    b.add(name, 0, data.data(), data.size(), crcOf(data.data(), data.size()), data.size());
    ++built.entries;
  }
  built.bytes = b.finish();
  return built;
}

// The loop stops once written reaches minBytes, so the data may exceed it by up to one entry.
SyntheticPackage buildPackage(const std::string& path, uint64_t minBytes) {
  PackageBuilder b(path);
  SyntheticPackage built;
  addBundleHead(b, built);

  // Poorly compressible bytes: one 8 MiB pool, each stored entry a slice at its own offset.
  std::string pool(8u << 20, '\0');
  // An xorshift generator from a fixed seed, so the pool is the same on every run, eight bytes per
  // step.
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (size_t i = 0; i + 8 <= pool.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(pool.data() + i, &x, 8);
  }
  // Compressible text, deflated once per variant and reused.
  std::vector<std::string> texts, deflated;
  std::vector<uint32_t> textCrcs;
  // Variant v grows to at least (v+1) × 512 KiB, from 512 KiB up to 2 MiB; each one's CRC and
  // deflate stream are computed once here.
  for (int v = 0; v < 4; ++v) {
    std::string t;
    for (int line = 0; t.size() < (512u << 10) * (v + 1); ++line)
      t += "localized string " + std::to_string(line * (v + 3)) + " = \"value of the key number " +
           std::to_string(line) + "\";\n";
    textCrcs.push_back(crcOf(t.data(), t.size()));
    deflated.push_back(deflateRaw(t));
    texts.push_back(std::move(t));
  }

  uint64_t written = 0;
  for (size_t i = 0; written < minBytes; ++i) {
    // Every fourth entry (i = 3, 7, 11, …) is deflated text, cycling through the variants: i = 3
    // gives v 0, i = 15 gives v 3, and i = 19 gives v 0 again.
    if (i % 4 == 3) {
      size_t v = (i / 4) % texts.size();
      std::string name = "Payload/Bench.app/Resources/strings-" + std::to_string(i) + ".txt";
      b.add(name, 8, deflated[v].data(), deflated[v].size(), textCrcs[v], texts[v].size());
      // Counts the compressed bytes, which are what lands in the file.
      written += deflated[v].size();
    } else {
      // Sizes run from 64 KiB to 704 KiB − 1; for example, i = 1 gives 65,536 + 7,919 = 73,455
      // bytes.
      size_t size = (64u << 10) + (i * 7919u) % (640u << 10);
      // The modulus keeps the slice inside the pool; for i = 1, at = 104,729 % (8,388,608 −
      // 73,455) = 104,729.
      size_t at = (i * 104729u) % (pool.size() - size);
      std::string name = "Payload/Bench.app/Assets/blob-" + std::to_string(i) + ".bin";
      b.add(name, 0, pool.data() + at, size, crcOf(pool.data() + at, size), size);
      written += size;
    }
    ++built.entries;
  }
  built.bytes = b.finish();
  return built;
}

}  // namespace packagebench
