/*
 * Parses the probe lines that the application writes to standard error and waits on a LineLog for
 * them. pageOf and widgetOf recognise single lines. The Probe waits use line indices from mark()
 * or earlier results, so that only later lines are looked at. waitWidget rescans the whole log
 * each time it wakes, tying each widget line to the page line before it.
 */
#include "tests/e2e/support/probe.h"

#include <cstdio>

namespace e2e {

namespace {
constexpr const char* kPage = "probe page=";
constexpr const char* kMessage = "probe message=";
}  // namespace

std::optional<std::string> pageOf(const std::string& line) {
  if (line.rfind(kPage, 0) != 0) return std::nullopt;
  // Everything after the prefix is the name, spaces included.
  return line.substr(std::char_traits<char>::length(kPage));
}

std::optional<std::pair<std::string, Rect>> widgetOf(const std::string& line) {
  char name[128];
  Rect r;
  // %127s fits name[128] with its terminator and stops at whitespace, so the widget name holds no
  // spaces. All five fields must parse. "probe widget=email x=10 y=20 w=300 h=40" gives {"email",
  // {10,20,300,40}}.
  if (std::sscanf(line.c_str(), "probe widget=%127s x=%d y=%d w=%d h=%d", name, &r.x, &r.y, &r.w, &r.h) != 5)
    return std::nullopt;
  return std::make_pair(std::string(name), r);
}

std::optional<size_t> Probe::waitPage(const std::string& name, size_t from, milliseconds timeout) const {
  // A non-page line gives nullopt, which never equals a name.
  return log_.waitFor([&](const std::string& l) { return pageOf(l) == name; }, from, timeout);
}

std::string Probe::page() const {
  auto lines = log_.lines();
  // Scans newest first, so the latest page line wins.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (auto p = pageOf(it->text)) return *p;
  return "";
}

std::optional<size_t> Probe::nextPage(size_t index, milliseconds timeout) const {
  // Starts at index + 1, so the page line at index itself is skipped.
  return log_.waitFor([](const std::string& l) { return pageOf(l).has_value(); }, index + 1, timeout);
}

std::optional<Rect> Probe::waitWidget(const std::string& page, const std::string& widget, milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto lines = log_.lines();
    std::optional<Rect> found;
    std::string shown;
    for (const auto& l : lines) {
      if (auto p = pageOf(l.text)) {
        shown = *p;
        // A new page line discards widgets reported under the previous page.
        found.reset();
      } else if (auto w = widgetOf(l.text); w && w->first == widget) {
        // A later line for the same widget replaces an earlier one, giving the latest rectangle.
        found = w->second;
      }
    }
    if (shown == page && found) return found;
    // The deadline is checked only after a full scan, so lines that arrive just before it are
    // still seen.
    if (Clock::now() >= deadline || log_.closed()) return std::nullopt;
    // This wakes on any new line, not only on matching ones; the scan then repeats.
    log_.waitForMore(lines.size(), deadline);
  }
}

std::optional<std::string> Probe::waitMessage(size_t from, milliseconds timeout) const {
  auto at = log_.waitFor([](const std::string& l) { return l.rfind(kMessage, 0) == 0; }, from, timeout);
  if (!at) return std::nullopt;
  std::string escaped = log_.at(*at).text.substr(std::char_traits<char>::length(kMessage));
  std::string text;
  for (size_t i = 0; i < escaped.size(); i++) {
    // Only "\n" is unescaped. Any other backslash, including a trailing one, is kept as is. For
    // example, "a\nb" becomes "a", a line break, then "b".
    if (escaped[i] == '\\' && i + 1 < escaped.size() && escaped[i + 1] == 'n') {
      text += '\n';
      i++;
    } else {
      text += escaped[i];
    }
  }
  return text;
}

}  // namespace e2e
