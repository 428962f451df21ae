// The XML form of a property list: the reader, which builds the value from expat's events,
// and the writer.
#include "pkg/plist/plist_xml.h"

#include <expat.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "pkg/plist/plist_format.h"

namespace plist {

namespace xml {

namespace {

using format::kMaxDepth;

// ---- the reader ----

util::Error xmlInvalid() { return util::newError("invalid XML property list"); }

// The name of the document's encoding as the parser is told it (Reader::onEncoding).
constexpr const char* kBytesEncoding = "x-wendlecroft-bytes";

enum class Element { Plist, Array, Dict, Key, String, Integer, Real, True, False, Data, Date, Other };

Element elementNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, Element> kNames[] = {
      {"plist", Element::Plist},   {"array", Element::Array},     {"dict", Element::Dict}, {"key", Element::Key},
      {"string", Element::String}, {"integer", Element::Integer}, {"real", Element::Real}, {"true", Element::True},
      {"false", Element::False},   {"data", Element::Data},       {"date", Element::Date},
  };
  for (const auto& [n, e] : kNames)
    if (n == name) return e;
  return Element::Other;
}

bool isContainer(Element e) { return e == Element::Array || e == Element::Dict; }
bool isText(Element e) { return e == Element::Key || e == Element::String; }
bool isScalar(Element e) { return e != Element::Plist && !isContainer(e); }

bool xmlSpace(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// An <integer>: libplist skips white space, takes a leading "-" as a sign and reads the
// rest as strtoull does with base 0 (so "0x1f" and "012" are hexadecimal and octal, an
// overflow is UINT64_MAX), negated modulo 2^64.
int64_t integerOf(const std::string& t) {
  size_t i = 0;
  while (i < t.size() && std::strchr(" \t\r\n", t[i])) ++i;
  bool negative = i < t.size() && t[i] == '-';
  uint64_t u = std::strtoull(t.c_str() + i + (negative ? 1 : 0), nullptr, 0);
  return static_cast<int64_t>(negative ? 0 - u : u);
}

// A <real>: strtod in the C locale.
double realOf(const std::string& t) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return strtod_l(t.c_str(), nullptr, c);
}

// A <data>: base64 whose characters outside the alphabet are skipped; each group of four
// gives three bytes, one or two where "=" stands third or fourth; a group not complete gives
// none.
PlistValue::Bytes bytesOf(std::string_view t) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 64;
    return -1;
  };
  PlistValue::Bytes out;
  out.reserve(t.size() / 4 * 3);
  int group[4], n = 0;
  for (char c : t) {
    int v = sextet(c);
    if (v < 0) continue;
    group[n++] = v;
    if (n < 4) continue;
    n = 0;
    if (group[0] == 64 || group[1] == 64) continue;
    uint32_t bits =
        uint32_t(group[0]) << 18 | uint32_t(group[1]) << 12 | uint32_t(group[2] & 63) << 6 | uint32_t(group[3] & 63);
    out.push_back(static_cast<uint8_t>(bits >> 16));
    if (group[2] != 64) out.push_back(static_cast<uint8_t>(bits >> 8));
    if (group[2] != 64 && group[3] != 64) out.push_back(static_cast<uint8_t>(bits));
  }
  return out;
}

// A <date>: libplist reads the fields of "%Y-%m-%dT%H:%M:%SZ" that its first text gives
// (the fraction of a second and any zone are not read), and the Unix epoch for a text of
// fewer than eleven characters; an empty element is the property-list epoch. A date beyond
// its 32-bit seconds from 2001 is refused, as in the other forms.
util::Result<PlistValue> dateOf(const std::string& first, size_t textSize, bool empty) {
  int64_t unix = 0;
  if (empty) {
    unix = format::kEpoch;
  } else if (textSize >= 11) {
    std::tm tm{};
    strptime(first.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    unix = timegm(&tm);
  }
  int64_t sec = unix - format::kEpoch;
  if (sec <= INT32_MIN || sec > INT32_MAX) return util::fail(util::newError("property list date is out of range"));
  return PlistValue(PlistValue::Date(std::chrono::seconds(unix)));
}

struct Frame {
  Element element;
  size_t into = SIZE_MAX;          // the frame that a value inside this one goes into; SIZE_MAX: the top
  bool skipped = false;            // after the root value: counted, not read
  bool empty = false;              // written as <name/>
  PlistValue value;                // an array or dictionary being filled
  std::optional<std::string> key;  // a dictionary's key waiting for its value
  std::string text;                // a scalar's text; of <data> and <date> only the first node's
  std::string_view pending;        // text as written that follows `text`, appended at once
  size_t textSize = 0;             // a scalar's text in all its nodes
  int nodes = 0;                   // text runs, CDATA sections and comments in a scalar so far
  bool inRun = false;              // the last node of the scalar is a text run still going on
};

class Reader {
 public:
  Reader(std::string_view doc, uint64_t maxValues) : doc_(doc), maxValues_(maxValues) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    if (parser_) XML_ParserFree(parser_);
  }

  util::Result<PlistValue> run() {
    // Every byte is the character of its number, as in ISO-8859-1: the texts are taken as
    // written, as libplist takes them. The encoding is one of our own (onEncoding), not
    // expat's ISO-8859-1, because expat reads a document in an encoding it knows from the
    // first bytes on: it looks there for a byte-order mark and for UTF-16, and would read
    // "<\0p\0" as "<p". An encoding that the parser has to ask for is used from the first
    // byte, so a byte-order mark before the first element, or a NUL byte anywhere, is not
    // well-formed, and such a document is refused as libplist refuses it. A declared
    // encoding is not heeded, as libplist heeds none.
    parser_ = XML_ParserCreate(kBytesEncoding);
    if (!parser_) return util::fail(util::newError("out of memory"));
    XML_SetUnknownEncodingHandler(parser_, onEncoding, nullptr);
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, onStart, onEnd);
    XML_SetCharacterDataHandler(parser_, onText);
    XML_SetCdataSectionHandler(parser_, onCdataStart, onCdataEnd);
    XML_SetCommentHandler(parser_, onComment);
    XML_SetProcessingInstructionHandler(parser_, onInstruction);
    XML_SetStartDoctypeDeclHandler(parser_, onDoctype);
    XML_SetEntityDeclHandler(parser_, onEntity);
    XML_SetSkippedEntityHandler(parser_, onSkippedEntity);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    constexpr size_t kChunk = size_t{1} << 30;
    size_t at = 0;
    do {
      size_t n = std::min(kChunk, doc_.size() - at);
      bool last = at + n == doc_.size();
      if (XML_Parse(parser_, doc_.data() + at, static_cast<int>(n), last) != XML_STATUS_OK) {
        if (error_) return util::fail(*error_);
        return util::fail(xmlInvalid());
      }
      at += n;
    } while (at < doc_.size());
    if (error_) return util::fail(*error_);
    if (!root_) return util::fail(xmlInvalid());
    return std::move(*root_);
  }

 private:
  // Defines kBytesEncoding for the parser: each byte the character of the same number (0
  // among them, which XML does not allow). No other encoding is defined.
  static int XMLCALL onEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    if (std::strcmp(name, kBytesEncoding) != 0) return XML_STATUS_ERROR;
    for (int i = 0; i < 256; ++i) info->map[i] = i;
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
  }

  // The reader of a handler's call; null once the reading has stopped (expat still reports
  // the end of an empty element whose start stopped it).
  static Reader* of(void* self) {
    auto* r = static_cast<Reader*>(self);
    return r->error_ ? nullptr : r;
  }

  void stop(util::Error e) {
    if (!error_) error_ = std::move(e);
    XML_StopParser(parser_, XML_FALSE);
  }

  // The bytes of the event being reported, as the document holds them.
  std::string_view raw() const {
    auto at = static_cast<size_t>(XML_GetCurrentByteIndex(parser_));
    auto n = static_cast<size_t>(XML_GetCurrentByteCount(parser_));
    return at <= doc_.size() ? doc_.substr(at, n) : std::string_view();
  }

  // The open element that a value goes into: the innermost array or dictionary, or null at
  // the top (<plist> holds its value as if it were not there).
  Frame* container() {
    if (stack_.empty() || stack_.back().into == SIZE_MAX) return nullptr;
    return &stack_[stack_.back().into];
  }

  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char**) {
    if (Reader* r = of(self)) r->start(name);
  }
  void start(std::string_view name) {
    Element e = elementNamed(name);
    if (stack_.size() + 1 > kMaxDepth + 2) return stop(util::newError("property list is nested too deeply"));
    if (e != Element::Plist && ++values_ > maxValues_) return stop(util::newError(format::kTooManyValues));
    if (isContainer(e) && ++containers_ > kMaxDepth) return stop(util::newError("property list is nested too deeply"));
    Frame f;
    f.element = e;
    f.empty = raw().ends_with("/>");
    if (root_ || (!stack_.empty() && stack_.back().skipped)) {
      f.skipped = true;
      stack_.push_back(std::move(f));
      return;
    }
    if (e == Element::Other) return stop(xmlInvalid());
    if (!stack_.empty() && isScalar(stack_.back().element)) return stop(xmlInvalid());
    if (e != Element::Plist) {
      Frame* into = container();
      if (into && into->element == Element::Dict) {
        // A key and its value in turn; an empty <key/> is refused, as libplist refuses it.
        if ((e == Element::Key) == into->key.has_value()) return stop(xmlInvalid());
        if (e == Element::Key && f.empty) return stop(xmlInvalid());
      }
    }
    if (e == Element::Array) f.value = PlistValue(PlistValue::Array{});
    f.into = e != Element::Plist ? stack_.size() : stack_.empty() ? SIZE_MAX : stack_.back().into;
    stack_.push_back(std::move(f));
  }

  static void XMLCALL onEnd(void* self, const XML_Char*) {
    if (Reader* r = of(self)) r->end();
  }
  void end() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    f.text.append(f.pending);
    if (isContainer(f.element)) --containers_;
    if (f.skipped || f.element == Element::Plist) return;
    Frame* into = container();
    if (f.element == Element::Key && into && into->element == Element::Dict) {
      into->key = std::move(f.text);
      return;
    }
    auto v = valueOf(f);
    if (!v) return stop(v.error());
    if (!into) {
      root_ = std::move(*v);
    } else if (into->element == Element::Array) {
      into->value.array()->push_back(std::move(*v));
    } else {
      into->value.dict()->insert_or_assign(std::move(*into->key), std::move(*v));
      into->key.reset();
    }
  }

  static util::Result<PlistValue> valueOf(Frame& f) {
    switch (f.element) {
      case Element::Array:
      case Element::Dict:
        return std::move(f.value);
      case Element::Key:
      case Element::String:
        return PlistValue(std::move(f.text));
      case Element::Integer:
        return PlistValue(integerOf(f.text));
      case Element::Real:
        return PlistValue(realOf(f.text));
      case Element::True:
        return PlistValue(true);
      case Element::False:
        return PlistValue(false);
      case Element::Data:
        return PlistValue(bytesOf(f.text));
      case Element::Date:
        return dateOf(f.text, f.textSize, f.empty);
      default:
        return util::fail(xmlInvalid());
    }
  }

  // A new node of the scalar being read; false for an element that holds no text.
  Frame* scalarNode(bool run) {
    if (stack_.empty() || stack_.back().skipped || !isScalar(stack_.back().element)) return nullptr;
    Frame& f = stack_.back();
    if (!run || !f.inRun) ++f.nodes;
    f.inRun = run;
    return &f;
  }

  // Text where no scalar is open: white space between the elements and after the root
  // value; anything else is refused.
  void textBetween(std::string_view text, bool cdata) {
    if (stack_.empty() || stack_.back().skipped || root_) return;
    if (cdata || !xmlSpace(text)) stop(xmlInvalid());
  }

  static void XMLCALL onText(void* self, const XML_Char* s, int len) {
    if (Reader* r = of(self)) r->text(std::string_view(s, len));
  }
  void text(std::string_view decoded) {
    std::string_view written = raw();
    // Outside CDATA, an event that starts with "&" is one character or entity reference;
    // libplist reads at most eight characters between "&" and ";".
    bool reference = !inCdata_ && written.starts_with('&');
    if (reference && written.size() > 10) return stop(xmlInvalid());
    if (stack_.empty() || stack_.back().skipped) return;
    if (!isScalar(stack_.back().element)) return textBetween(written, inCdata_);
    Frame& f = inCdata_ ? stack_.back() : *scalarNode(true);
    // Only strings and keys decode references; a newline stays as written. Text as written
    // comes in runs of at most a kilobyte, next to each other in the document: they are
    // appended together.
    bool asWritten = !reference || !isText(f.element);
    f.textSize += asWritten ? written.size() : decoded.size();
    if ((f.element == Element::Data || f.element == Element::Date) && f.nodes > 1) return;
    if (asWritten && f.pending.data() + f.pending.size() == written.data()) {
      f.pending = std::string_view(f.pending.data(), f.pending.size() + written.size());
      return;
    }
    if (!f.pending.empty()) f.text.append(f.pending);
    f.pending = {};
    if (asWritten)
      f.pending = written;
    else if (decoded.size() == 1)
      f.text.push_back(decoded[0]);
    else
      f.text.append(decoded);
  }

  static void XMLCALL onCdataStart(void* self) {
    if (Reader* r = of(self)) r->cdataStart();
  }
  void cdataStart() {
    inCdata_ = true;
    if (!scalarNode(false)) textBetween("", true);
  }
  static void XMLCALL onCdataEnd(void* self) {
    Reader* r = of(self);
    if (!r) return;
    r->inCdata_ = false;
    if (!r->stack_.empty()) r->stack_.back().inRun = false;
  }

  static void XMLCALL onComment(void* self, const XML_Char*) {
    if (Reader* r = of(self)) r->scalarNode(false);
  }

  static void XMLCALL onInstruction(void* self, const XML_Char*, const XML_Char*) {
    Reader* r = of(self);
    if (!r) return;
    if (Frame* f = r->scalarNode(false); f && isText(f->element)) r->stop(xmlInvalid());
  }

  // A DOCTYPE reads only without an internal subset; no entity may be declared or used
  // without a declaration (which a DTD that is not read could otherwise stand for).
  static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int subset) {
    if (Reader* r = of(self); r && subset) r->stop(xmlInvalid());
  }
  static void XMLCALL onEntity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                               const XML_Char*, const XML_Char*) {
    if (Reader* r = of(self)) r->stop(xmlInvalid());
  }
  static void XMLCALL onSkippedEntity(void* self, const XML_Char*, int) {
    if (Reader* r = of(self)) r->stop(xmlInvalid());
  }

  std::string_view doc_;
  uint64_t maxValues_;
  XML_Parser parser_ = nullptr;
  std::vector<Frame> stack_;
  std::optional<PlistValue> root_;
  std::optional<util::Error> error_;
  uint64_t values_ = 0;
  size_t containers_ = 0;
  bool inCdata_ = false;
};

// ---- the writer ----

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// Text as element content. Characters that XML 1.0 cannot carry are an error; a
// carriage return is written as a reference so that readers do not turn it into a line feed.
util::Status escape(std::string& out, std::string_view s) {
  if (!validUtf8(s)) return util::fail(util::newError("string is not valid UTF-8"));
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        if (u < 0x20 && c != '\t' && c != '\n')
          return util::fail(util::errorf("string holds the control character 0x%x, which XML cannot carry", u));
        out += c;
    }
  }
  return {};
}

void element(std::string& out, const char* name, std::string_view text) {
  out += '<';
  out += name;
  out += '>';
  out += text;
  out += "</";
  out += name;
  out += '>';
}

const char* base64Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const PlistValue::Bytes& b) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < b.size(); i += 3) {
    uint32_t v = b[i] << 16 | b[i + 1] << 8 | b[i + 2];
    for (int k = 3; k >= 0; --k) out += base64Digits[v >> (6 * k) & 63];
  }
  if (i + 1 == b.size()) {
    uint32_t v = b[i] << 16;
    out += base64Digits[v >> 18 & 63];
    out += base64Digits[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == b.size()) {
    uint32_t v = b[i] << 16 | b[i + 1] << 8;
    out += base64Digits[v >> 18 & 63];
    out += base64Digits[v >> 12 & 63];
    out += base64Digits[v >> 6 & 63];
    out += '=';
  }
  return out;
}

util::Status write(std::string& out, const PlistValue& v, int depth) {
  if (depth > static_cast<int>(kMaxDepth)) return util::fail(util::newError("value is nested too deeply"));
  using K = PlistValue::Kind;
  switch (v.kind()) {
    case K::String: {
      if (v.string()->empty()) {
        out += "<string></string>";
        return {};
      }
      out += "<string>";
      if (auto s = escape(out, *v.string()); !s) return s;
      out += "</string>";
      return {};
    }
    case K::Integer:
      element(out, "integer", util::sprintf("%d", *v.integer()));
      return {};
    case K::Uid:
      return util::fail(util::newError("a uid cannot be written in an XML property list"));
    case K::Real: {
      double d = *v.real();
      if (std::isnan(d)) {
        element(out, "real", "nan");
      } else if (std::isinf(d)) {
        element(out, "real", d > 0 ? "+infinity" : "-infinity");
      } else {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        element(out, "real", std::string_view(buf, r.ptr - buf));
      }
      return {};
    }
    case K::Bool:
      out += *v.boolean() ? "<true/>" : "<false/>";
      return {};
    case K::Data:
      element(out, "data", base64(*v.data()));
      return {};
    case K::Date: {
      auto sec = std::chrono::floor<std::chrono::seconds>(*v.date()).time_since_epoch().count();
      std::time_t t = static_cast<std::time_t>(sec);
      std::tm tm{};
      gmtime_r(&t, &tm);
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
      element(out, "date", buf);
      return {};
    }
    case K::Array:
      out += "<array>";
      for (const auto& e : *v.array())
        if (auto s = write(out, e, depth + 1); !s) return s;
      out += "</array>";
      return {};
    case K::Dict:
      out += "<dict>";
      // std::map keeps its keys in ascending byte order.
      for (const auto& [k, e] : *v.dict()) {
        out += "<key>";
        if (auto s = escape(out, k); !s) return s;
        out += "</key>";
        if (auto s = write(out, e, depth + 1); !s) return util::fail(util::errorf("key %q: %w", k, s.error()));
      }
      out += "</dict>";
      return {};
  }
  return util::fail(util::newError("value of unknown kind"));
}

}  // namespace

util::Result<PlistValue> parse(std::string_view doc, uint64_t maxValues) { return Reader(doc, maxValues).run(); }

}  // namespace xml

util::Result<std::string> writeXMLPlist(const PlistValue& value) {
  std::string out(xml::kHeader);
  out += "<plist version=\"1.0\">";
  if (auto s = xml::write(out, value, 0); !s) return util::fail(s.error());
  out += "</plist>";
  return out;
}

}  // namespace plist
