// Long property lists read as the store client reads them.
//
//   cmake -S . -B build-bench -G Ninja -DWENDLECROFT_BUILD_BENCH=ON
//   cmake --build build-bench -j4 --target plist_read_bench
//   build-bench/bench/plist/plist_read_bench [rounds [MiB]]
//
// Comparisons, each timed in rounds (default 9) that alternate which side goes first:
//   - ticket: a download ticket whose version list holds 200,000 integers, as
//     the typed client decodes it (parse, downloadResult) and ListVersions reads it (the
//     text of each identifier), from its binary form against its XML form. Goal: binary at
//     most 3 times XML (libplist's binary reader walked i nodes to hand out element i).
//   - rewrite: replicateSinf of a small package whose binary Info.plist holds an array of
//     100,000 strings against the same package with a one-element array.
//     Goal: well under a second.
//   - references: an XML answer of MiB (default 16, the most an answer may be) whose one
//     string is all "&amp;", as the typed client decodes it, against the same answer with
//     plain text. Goal: at most 3 times plain text (libplist moves the rest of the text for
//     each reference it decodes).
//   - split references: the same with "&lt;]]&gt;", whose text needs a CDATA section for
//     each "]]>" in it, as the worst case of the references; goal: linear (at most 10 times).
//   - declarations: an answer of MiB that is "<!x>" declarations before the list (refused
//     by the reader) against the plain text; goal: linear, at most 5 times (four million
//     declarations, each of which a reader that looks for "[" from a declaration to the end
//     of the document would scan the rest for).
//   - doctype lines: a login answer of MiB whose lines before the list are "<!DOCTYPE a>"
//     (refused: a document has one) against the plain text; goal: at most 3 times.
//   - markup that a reader of its own places elsewhere, each an answer of MiB against the
//     plain text; goal: each at most 3 times. "quoted [ references": the "&amp;" answer after
//     a DOCTYPE whose system identifier is "["; "quoted [ values": `<true/>` values after it
//     (refused at the answers' bound); "quoted [ nesting": 300,000 nested arrays after it, then
//     filler (refused at the depth bound); "quoted attribute": `<array>` elements inside a
//     single-quoted attribute value (refused); "comment after a quoted instruction": a login
//     answer after `<?note "?>` followed by one long comment.
//   - rewrite of references: replicateSinf of a package whose XML Info.plist of MiB holds
//     one string of "&amp;" against one whose string is plain text; goal: at most 3 times.
// Prints the median milliseconds of each side, the ratio of the medians and the spread of
// the per-round ratios.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/median.h"
#include "pkg/appstore/answers.h"
#include "pkg/appstore/appstore_record.h"
#include "pkg/appstore/package/package.h"
#include "pkg/http/client.h"
#include "pkg/http/payload.h"
#include "pkg/plist/plist.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/zip/zip.h"

namespace {

using Clock = std::chrono::steady_clock;
using plist::PlistValue;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "plist_read_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T orDie(util::Result<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().text());
  return std::move(*r);
}

void orDie(const util::Status& s, const char* what) {
  if (!s) die(std::string(what) + ": " + s.error().text());
}

double millis(const std::function<void()>& step) {
  auto t0 = Clock::now();
  step();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs the steps a and b (each returns the milliseconds of its timed part) in rounds,
// alternating which goes first; prints both medians and their ratio.
void compare(const char* name, const char* aName, const std::function<double()>& a, const char* bName,
             const std::function<double()>& b, int rounds) {
  a(), b();  // untimed: caches and allocator warm
  std::vector<double> as, bs, ratios;
  for (int i = 0; i < rounds; ++i) {
    double ta, tb;
    if (i % 2)
      tb = b(), ta = a();
    else
      ta = a(), tb = b();
    as.push_back(ta), bs.push_back(tb), ratios.push_back(ta / tb);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("%s: %s %.1f ms, %s %.1f ms (medians of %d rounds); ratio %.2f (rounds %.2f to %.2f)\n", name, aName,
              bench::median(as), bName, bench::median(bs), rounds, bench::median(as) / bench::median(bs),
              ratios.front(), ratios.back());
}

// ---- the ticket ----

PlistValue ticket(size_t versions) {
  PlistValue::Array ids;
  ids.reserve(versions);
  for (size_t i = 0; i < versions; ++i) ids.emplace_back(static_cast<int64_t>(800000000 + (i * 7919) % versions));
  PlistValue::Dict meta{{"softwareVersionExternalIdentifier", PlistValue(int64_t{800000000})},
                        {"bundleShortVersionString", PlistValue("1.0")}};
  meta.emplace("softwareVersionExternalIdentifiers", std::move(ids));
  PlistValue::Dict item{{"URL", PlistValue("https://store.test/a.ipa")}, {"md5", PlistValue("0123")}};
  item.emplace("metadata", std::move(meta));
  PlistValue::Dict top;
  top.emplace("songList", PlistValue::Array{PlistValue(std::move(item))});
  return PlistValue(std::move(top));
}

// The answer as the typed client decodes it and ListVersions reads it.
void readTicket(const std::string& body, size_t versions) {
  auto value = orDie(http::detail::decodePlistBody(body, 200), "decoding the ticket");
  auto answer = orDie(appstore::downloadResult::fromPlist(value), "reading the ticket");
  const auto& meta = answer.Items.at(0).Metadata;
  const auto* list = meta.at("softwareVersionExternalIdentifiers").array();
  std::vector<std::string> ids;
  for (const auto& v : *list) ids.push_back(appstore::metadataText(v));
  if (ids.size() != versions) die("the ticket lost identifiers");
}

// ---- the package ----

void writePackage(const std::string& path, const std::string& infoPlist) {
  std::filesystem::remove(path);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) die("cannot create " + path);
  {
    auto w = orDie(zip::Writer::onFd(fd), "starting the package");
    orDie(w.create("Payload/Bench.app/Info.plist"), "writing the package");
    orDie(w.write(infoPlist), "writing the package");
    orDie(w.create("Payload/Bench.app/Bench"), "writing the package");
    orDie(w.write(std::string(4096, 'B')), "writing the package");
    orDie(w.finish(), "finishing the package");
  }
  ::close(fd);
}

std::string infoPlist(size_t elements) {
  PlistValue::Dict info{{"CFBundleExecutable", PlistValue("Bench")},
                        {"CFBundleIdentifier", PlistValue("com.example.bench")}};
  PlistValue::Array icons;
  for (size_t i = 0; i < elements; ++i) icons.emplace_back("AppIcon" + std::to_string(i));
  info.emplace("CFBundleIconFiles", std::move(icons));
  return orDie(plist::writeBinaryPlist(PlistValue(std::move(info))), "writing the Info.plist");
}

// ---- long XML texts ----

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kLoginAnswer =
    "<plist version=\"1.0\"><dict><key>dsPersonId</key><string>8123456789</string>"
    "<key>passwordToken</key><string>token-1</string></dict></plist>\n";

// head, unit repeated and pad bytes, then tail: a document of exactly `bytes` bytes.
std::string filled(std::string_view head, std::string_view unit, char pad, std::string_view tail, size_t bytes) {
  if (bytes < head.size() + tail.size()) die("the answers are too small for their frame");
  size_t room = bytes - head.size() - tail.size();
  std::string out(head);
  out.reserve(bytes);
  for (size_t i = 0; i < room / unit.size(); ++i) out += unit;
  out.append(room % unit.size(), pad);
  return out += tail;
}

// A login answer whose customerMessage is all unit (with 'a' to make up the size).
std::string textAnswer(std::string_view unit, size_t bytes) {
  static const std::string head =
      std::string(kXmlHead) + "<plist version=\"1.0\"><dict><key>customerMessage</key><string>";
  return filled(head, unit, 'a', "</string><key>failureType</key><string>-5000</string></dict></plist>\n", bytes);
}

// Decodes an answer as the typed client does; `reads` says whether it is to be read or refused.
void readAnswer(const std::string& body, bool reads, size_t textBytes) {
  auto value = http::detail::decodePlistBody(body, 200);
  if (!reads) {
    if (value) die("an answer that is to be refused was read");
    return;
  }
  if (!value) die("decoding the answer: " + value.error().text());
  if (textBytes) {
    const auto* text = value->find("customerMessage");
    if (!text || !text->string() || text->string()->size() != textBytes) die("the answer lost its text");
  }
}

constexpr size_t kVersions = 200000;
constexpr size_t kElements = 100000;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  const double mib = argc > 2 ? std::atof(argv[2]) : 16;
  if (argc > 3 || rounds < 1 || !(mib > 0 && mib <= 16)) die("usage: plist_read_bench [rounds [MiB, at most 16]]");
  const auto answerBytes = static_cast<size_t>(mib * (1 << 20));
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured

  const PlistValue t = ticket(kVersions);
  const std::string binary = orDie(plist::writeBinaryPlist(t), "writing the ticket");
  const std::string xml = orDie(plist::writeXMLPlist(t), "writing the ticket as XML");
  std::printf("ticket: %zu versions, binary %zu bytes, XML %zu bytes\n", kVersions, binary.size(), xml.size());
  compare(
      "ticket", "binary", [&] { return millis([&] { readTicket(binary, kVersions); }); }, "XML",
      [&] { return millis([&] { readTicket(xml, kVersions); }); }, rounds);

  std::string dir =
      (std::filesystem::temp_directory_path() / ("plist-read-bench-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string longInfo = infoPlist(kElements), shortInfo = infoPlist(1);
  auto os = util::NewOperatingSystem();
  const appstore::ReplicateSinfInput longInput{.Sinfs = {{.ID = 0, .Data = "sinf"}}, .PackagePath = dir + "/long.ipa"};
  const appstore::ReplicateSinfInput shortInput{.Sinfs = {{.ID = 0, .Data = "sinf"}},
                                                .PackagePath = dir + "/short.ipa"};
  std::printf("rewrite: Info.plist with %zu elements, %zu bytes\n", kElements, longInfo.size());
  // Each rewrite starts from a fresh package, written before its timed part.
  auto rewrite = [&](const appstore::ReplicateSinfInput& in, const std::string& info) {
    return [&os, &in, &info] {
      writePackage(in.PackagePath, info);
      return millis([&] { orDie(appstore::replicateSinf(*os, in.Sinfs, in.PackagePath), "replicateSinf"); });
    };
  };
  compare("rewrite", "long Info.plist", rewrite(longInput, longInfo), "short Info.plist",
          rewrite(shortInput, shortInfo), rounds);

  const std::string plain = textAnswer("a", answerBytes), references = textAnswer("&amp;", answerBytes);
  const size_t plainText = plain.find("</string>") - plain.find("<string>") - 8;
  const size_t referencesText = (plainText / 5) + plainText % 5;
  auto read = [](const std::string& body, bool reads, size_t textBytes) {
    return [&body, reads, textBytes] { return millis([&] { readAnswer(body, reads, textBytes); }); };
  };
  std::printf("answers: %zu bytes each\n", answerBytes);
  compare("references", "&amp; text", read(references, true, referencesText), "plain text",
          read(plain, true, plainText), rounds);
  const std::string split = textAnswer("&lt;]]&gt;", answerBytes);
  compare("split references", "&lt;]]&gt; text", read(split, true, (plainText / 10) * 4 + plainText % 10), "plain text",
          read(plain, true, plainText), rounds);
  const std::string declarations = filled("", "<!x>", ' ', kLoginAnswer, answerBytes);
  compare("declarations", "<!x> declarations", read(declarations, false, 0), "plain text", read(plain, true, plainText),
          rounds);
  const std::string doctypes = filled(kXmlHead, "<!DOCTYPE a>\n", '\n', kLoginAnswer, answerBytes);
  compare("doctype lines", "<!DOCTYPE a> lines", read(doctypes, false, 0), "plain text", read(plain, true, plainText),
          rounds);

  const std::string quotedBracket = std::string(kXmlHead) + "<!DOCTYPE plist SYSTEM \"[\">\n";
  const std::string bracketReferences =
      quotedBracket + textAnswer("&amp;", answerBytes - quotedBracket.size()).substr(kXmlHead.size());
  const size_t bracketRoom = bracketReferences.find("</string>") - bracketReferences.find("<string>") - 8;
  compare("quoted [ references", "&amp; text", read(bracketReferences, true, bracketRoom / 5 + bracketRoom % 5),
          "plain text", read(plain, true, plainText), rounds);
  const std::string bracketValues =
      filled(quotedBracket + "<plist version=\"1.0\"><array>", "<true/>", ' ', "</array></plist>\n", answerBytes);
  compare("quoted [ values", "<true/> values", read(bracketValues, false, 0), "plain text",
          read(plain, true, plainText), rounds);
  std::string levels;
  for (int i = 0; i < 300000; ++i) levels += "<array>";
  const std::string bracketNesting =
      filled(quotedBracket + "<plist version=\"1.0\">" + levels, "</array>", ' ', "</plist>\n", answerBytes);
  compare("quoted [ nesting", "300,000 levels", read(bracketNesting, false, 0), "plain text",
          read(plain, true, plainText), rounds);
  const std::string quotedAttribute =
      filled("<plist version=\"1.0\"><array a='>", "<array>", ' ', "'></array></plist>\n", answerBytes);
  compare("quoted attribute", "<array> in an attribute", read(quotedAttribute, false, 0), "plain text",
          read(plain, true, plainText), rounds);
  const std::string quotedInstruction =
      filled(std::string(kXmlHead) + "<?note \"?>" + std::string(kLoginAnswer) + "<!-- \"?>", "<plist><true/></plist>",
             ' ', " -->\n", answerBytes);
  compare("comment after a quoted instruction", "long comment", read(quotedInstruction, true, 0), "plain text",
          read(plain, true, plainText), rounds);

  // An XML Info.plist of the answers' size whose one long string is "&amp;" or plain text.
  auto xmlInfo = [&](std::string_view unit) {
    return filled(std::string(kXmlHead) +
                      "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>Bench</string>"
                      "<key>CFBundleIdentifier</key><string>com.example.bench</string>"
                      "<key>CFBundleGetInfoString</key><string>",
                  unit, 'a', "</string></dict></plist>\n", answerBytes);
  };
  const std::string referencesInfo = xmlInfo("&amp;"), plainInfo = xmlInfo("a");
  compare("rewrite of references", "&amp; Info.plist", rewrite(longInput, referencesInfo), "plain Info.plist",
          rewrite(shortInput, plainInfo), rounds);
  std::filesystem::remove_all(dir);
  return 0;
}
