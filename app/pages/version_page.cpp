/*
 * Runs the version page, which lists the selected app's version identifiers with a Details button
 * on each row. A row click starts a details job for that row's index; the job reads the app and
 * the version back from the page state and asks the store for that version's metadata. On success
 * it records the chosen version and its display version and moves to the download page. The back
 * button goes to the search page.
 */
#include <optional>

#include "app/dependencies.h"
#include "app/jobs.h"
#include "app/page_state.h"
#include "app/pages/page_items.h"
#include "app/pages/pages.h"
#include "app/pages/skeleton.h"
#include "app/pages/widgets.h"
#include "app/texts.h"
#include "pkg/appstore/appstore.h"

namespace app {

void versionAction(const ui::Context& gtx) {
  const auto& rows = frameState().versionClickables;
  // The clickables and the identifiers come from the same versions job, so index i names the same
  // row in both.
  for (size_t i = 0; i < rows.size(); i++)
    while (rows[i]->clicked()) startJob([i] { detailsJob(i); });
  while (widgets.versionBar.navigationClicked()) goTo(page::kSearch);
}

ui::Dimensions versionPage(const ui::Context& gtx) {
  const PageState& s = frameState();
  std::string rowButton = tr(texts::kDetails);
  return titledPage(gtx, widgets.versionBar, tr(texts::kVersionTitle), true,
                    {
                        flexItem([&](const ui::Context& g) {
                          return widgets.versionList.layout(
                              g, int(s.versionIDs.size()), [&](const ui::Context& g, int i) {
                                // The row's text is the version identifier itself, with the
                                // details button text shared by every row.
                                return listRow(g, s.versionIDs[i], *s.versionClickables[i], rowButton);
                              });
                        }),
                    });
}

void detailsJob(size_t row) {
  // Pick holds copies of the app and the identifier, so the job can use both after withState
  // returns.
  struct Pick {
    appstore::App app;
    std::string versionID;
  };
  // A click from a frame before a newer versions job may name a row that no longer exists.
  auto pick = withState([&](const PageState& s) -> std::optional<Pick> {
    // Example: a click on row 4 from a list of six versions, after a newer list of three, finds 4
    // >= 3 and the job ends with no state change.
    if (row >= s.versionIDs.size()) return std::nullopt;
    return Pick{s.selectedApp, s.versionIDs[row]};
  });
  if (!pick) return finishJob();
  appstore::AppStore& store = *dependencies.AppStore;
  auto info = store.AccountInfo();
  if (!info) return finishJob(info.error());
  // The account is looked up afresh for each metadata call, and the app comes from the state, not
  // from the click.
  auto out = store.GetVersionMetadata({.Account = info->Account, .App = pick->app, .VersionID = pick->versionID});
  if (!out) return finishJob(out.error());
  finishJob([&](PageState& s) {
    // Only the version identifier and its display version are kept from this job; the page switch
    // happens in the same update.
    s.selectedVersionID = pick->versionID;
    s.selectedDisplayVersion = out->DisplayVersion;
    s.currentPage = page::kDownload;
  });
}

}  // namespace app
