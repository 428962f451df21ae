/*
 * Builds the shared error nodes declared in the header and the printf-style formatter behind
 * sprintf and errorf. Plain and wrapping nodes come from make, opaque ones from makeOpaque. format
 * first gets each argument as a tagged FmtArg from toArg. It turns each into text by its verb and
 * hands the first %w error back, so that errorf can keep it as the cause.
 */
#include "pkg/util/error.h"

#include <cstdio>

namespace util {

// Holds both kinds of node. A plain or wrapping node uses text and cause. An opaque one sets
// opaque, keeps the hidden error in inner and its value in metadata, and leaves cause empty.
struct Error::Node {
  std::string text;
  Error cause;
  bool opaque = false;
  Error inner;
  std::any metadata;
};

namespace {
// text() returns a reference, so the absent error needs an empty string that outlives every call.
const std::string kEmpty;
}

const std::string& Error::text() const { return node_ ? node_->text : kEmpty; }
Error Error::cause() const { return node_ ? node_->cause : Error(); }
Error Error::inner() const { return node_ ? node_->inner : Error(); }
// Metadata is handed out only for opaque nodes, which is where pathErrorOf looks for path errors.
const std::any* Error::metadata() const { return node_ && node_->opaque ? &node_->metadata : nullptr; }
bool Error::opaque() const { return node_ && node_->opaque; }

Error Error::make(std::string text, Error cause) {
  Error e;
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->cause = std::move(cause);
  e.node_ = std::move(n);
  return e;
}

Error Error::makeOpaque(Error inner, std::any metadata) {
  Error e;
  auto n = std::make_shared<Node>();
  // The opaque node shows the inner text but sets no cause, so a walk along cause() ends at it.
  n->text = inner.text();
  n->opaque = true;
  n->inner = std::move(inner);
  n->metadata = std::move(metadata);
  e.node_ = std::move(n);
  return e;
}

Error newError(std::string text) { return Error::make(std::move(text), Error()); }

bool is(const Error& err, const Error& target) {
  // An absent target matches only an absent err.
  if (!target) return !err;
  for (Error cur = err; cur; cur = cur.cause()) {
    if (cur.same(target)) return true;
    // The opaque node itself can still match; only what it hides is skipped.
    if (cur.opaque()) return false;
  }
  return false;
}

namespace detail {

FmtArg toArg(const Error& e) {
  FmtArg a{};
  a.kind = FmtArg::Err;
  a.e = e;
  // An absent error prints as <nil>.
  a.s = e ? e.text() : "<nil>";
  return a;
}
FmtArg toArg(std::string_view s) {
  FmtArg a{};
  a.kind = FmtArg::Str;
  a.s = std::string(s);
  return a;
}
FmtArg toArg(const std::string& s) { return toArg(std::string_view(s)); }
FmtArg toArg(const char* s) { return toArg(std::string_view(s ? s : "")); }
FmtArg toArg(bool b) {
  FmtArg a{};
  a.kind = FmtArg::Bool;
  a.s = b ? "true" : "false";
  return a;
}
FmtArg toArg(double d) {
  FmtArg a{};
  a.kind = FmtArg::Float;
  a.f = d;
  return a;
}

namespace {

std::string plain(const FmtArg& a) {
  switch (a.kind) {
    case FmtArg::Int:
      return std::to_string(a.i);
    case FmtArg::Uint:
      return std::to_string(a.u);
    case FmtArg::Float: {
      char buf[64];
      // %g keeps short forms: 0.5 gives 0.5, 1e20 gives 1e+20.
      std::snprintf(buf, sizeof buf, "%g", a.f);
      return buf;
    }
    default:
      return a.s;
  }
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control bytes become a backslash, x and two hex digits; bytes from 0x80 up pass
        // through unchanged, so UTF-8 text stays readable.
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string hex(const FmtArg& a) {
  char buf[32];
  if (a.kind == FmtArg::Int) {
    // A negative integer prints as its two's-complement bits: -1 gives ffffffffffffffff.
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(a.i));
    return buf;
  }
  if (a.kind == FmtArg::Uint) {
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(a.u));
    return buf;
  }
  std::string out;
  for (unsigned char c : a.s) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

}  // namespace

std::string format(std::string_view fmt, const std::vector<FmtArg>& args, Error* wrapped) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    // A % as the last character is copied as it is.
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    char verb = fmt[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // With too few arguments the verb prints as %!d(MISSING) and formatting goes on; arguments
    // left over are ignored.
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = args[next++];
    switch (verb) {
      case 'w':
        // Only the first Err argument at a %w becomes the wrapped cause; a later %w, or one given
        // a non-error, just prints.
        if (wrapped && !*wrapped && a.kind == FmtArg::Err) *wrapped = a.e;
        out += plain(a);
        break;
      case 'q':
        out += quote(plain(a));
        break;
      case 'x':
        out += hex(a);
        break;
      default:  // s, v, d
        // Any other verb also prints plainly, so %d on a string gives the string.
        out += plain(a);
    }
  }
  return out;
}

}  // namespace detail
}  // namespace util
