// Reads the test probe of the application (wendlecroft_test) from its standard error:
//   probe page=<name>
//   probe message=<text>                       (line breaks written as \n)
//   probe widget=<name> x=<int> y=<int> w=<int> h=<int>   (window pixels)
// Widget lines come after the page line of the frame that laid them out, and again
// whenever the set of widgets or a rectangle changes.
#pragma once

#include <optional>
#include <string>

#include "tests/e2e/support/process.h"

namespace e2e {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int centerX() const { return x + w / 2; }
  int centerY() const { return y + h / 2; }
  bool operator==(const Rect&) const = default;
};

// Generous: a loaded two-core machine draws with a software renderer.
inline constexpr milliseconds kProbeTimeout{60000};

class Probe {
 public:
  explicit Probe(const LineLog& log) : log_(log) {}

  // A position in the log: waits that take it only look at later lines.
  size_t mark() const { return log_.size(); }

  // Waits for a line "probe page=<name>" at or after from; its index.
  std::optional<size_t> waitPage(const std::string& name, size_t from = 0, milliseconds timeout = kProbeTimeout) const;
  // The page of the last page line ("" before the first).
  std::string page() const;
  // The index of the first page line after index (any page).
  std::optional<size_t> nextPage(size_t index, milliseconds timeout = kProbeTimeout) const;

  // Waits until the page named by the last page line is `page` and a widget line for
  // `widget` follows that page line; the widget's latest rectangle.
  std::optional<Rect> waitWidget(const std::string& page, const std::string& widget,
                                 milliseconds timeout = kProbeTimeout) const;

  // Waits for a line "probe message=" at or after from; the text with its line breaks.
  std::optional<std::string> waitMessage(size_t from, milliseconds timeout = kProbeTimeout) const;

  const LineLog& log() const { return log_; }

 private:
  const LineLog& log_;
};

// The page name of a probe page line, or nothing for any other line.
std::optional<std::string> pageOf(const std::string& line);
// The widget name and rectangle of a probe widget line.
std::optional<std::pair<std::string, Rect>> widgetOf(const std::string& line);

}  // namespace e2e
