// The desktop application: start-up, then the window loop on the main thread.
#include <cstdlib>

#include "app/dependencies.h"
#include "app/end_signals.h"
#include "app/jobs.h"
#include "app/locale.h"
#include "app/pages/widgets.h"
#include "app/router.h"
#include "app/startup.h"
#include "app/texts.h"
#include "pkg/util/operatingsystem.h"
#include "ui/back_icon.h"
#include "ui/iconvg.h"

int main() {
  using namespace app;
  endOnSignals();
  theme.palette = ui::Palette{{255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}};
  isChinese = chineseFirst(preferredLocales([](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return std::string(v ? v : "");
  }));

  // The layer through which the program reaches every file, the fonts first.
  auto os = util::NewOperatingSystem();
  // The fonts of the chosen language are read while the rest starts: an English start
  // needs no Chinese font.
  window.setFixedTexts(os, allFixedTexts(isChinese));
  // The first page is the busy page; the rest of the glyphs are baked while it shows.
  window.setFirstTexts({tr(texts::kRequesting)});

  if (auto meta = ui::iconvg::decodeMetadata(ui::backIconData()); !meta) {
    logToStderr(meta.error().text());
    ui::exitProcess(0);
  }
  auto icon = ui::Icon::fromIconVG(ui::backIconData());
  if (!icon) {
    logToStderr(icon.error().text());
    ui::exitProcess(0);
  }
  backIcon = std::move(*icon);

  auto deps = newDependencies(os);
  if (!deps) {
    logToStderr(deps.error().text());
    ui::exitProcess(0);
  }
  dependencies = std::move(*deps);

  startJobWorker();

  // The window task: on the main thread, which the toolkit's loop needs.
  window.setTitle(tr(texts::kWindowTitle));
  if (auto st = run(); !st) {
    logToStderr(st.error().text());
    ui::exitProcess(1);
  }
  ui::exitProcess(0);
}
