/*
 * Runs the search page. Its action turns a click of Search, or Return in the term field, into a
 * search job, and a click on a result row into a versions job for that row. The search job asks
 * the store for up to five apps that match the term, then hands the results and one clickable per
 * result to the page state in a single finishJob. The layout lists those rows from the frame's
 * state. The versions job reads its app back from the state by row index and, when the version
 * list arrives, switches to the version page.
 */
#include <optional>

#include "app/dependencies.h"
#include "app/jobs.h"
#include "app/page_state.h"
#include "app/pages/page_items.h"
#include "app/pages/page_keys.h"
#include "app/pages/pages.h"
#include "app/pages/skeleton.h"
#include "app/pages/widgets.h"
#include "app/store_licence.h"
#include "app/texts.h"
#include "pkg/appstore/appstore.h"

namespace app {

void searchAction(const ui::Context& gtx) {
  // Return in the term field counts as one of search's clicks, so this runs before the loop that
  // drains those clicks.
  fieldKeys(gtx, widgets.search, {&widgets.searchTerm});
  while (widgets.search.clicked()) startJob(searchJob);
  const auto& rows = frameState().appClickables;
  // Each row's job captures only its index i, not the app, so the app is looked up again from the
  // state when the job runs.
  for (size_t i = 0; i < rows.size(); i++)
    while (rows[i]->clicked()) startJob([i] { versionsJob(i); });
  while (widgets.searchBar.navigationClicked()) goTo(page::kLogin);
}

ui::Dimensions searchPage(const ui::Context& gtx) {
  const PageState& s = frameState();
  std::string rowButton = tr(texts::kHistoricalVersions);
  return titledPage(gtx, widgets.searchBar, tr(texts::kSearchTitle), true,
                    {
                        item(fieldItem(widgets.searchTerm, tr(texts::kAppNameHint))),
                        gap(),
                        item(buttonItem(widgets.search, tr(texts::kSearch))),
                        gap(),
                        item(noteItem(tr(texts::kSearchNote))),
                        gap(),
                        flexItem([&](const ui::Context& g) {
                          return widgets.appList.layout(g, int(s.apps.size()), [&](const ui::Context& g, int i) {
                            // The results and their clickables are stored by the same finishJob,
                            // so s.appClickables has an entry for every i below s.apps.size().
                            return listRow(g, s.apps[i].Name, *s.appClickables[i], rowButton);
                          });
                        }),
                    });
}

void searchJob() {
  // An empty term ends the job with the forgot-something message, before any store call is made.
  if (widgets.searchTerm.text().empty()) return finishJob(tr(texts::kForgotSomething));
  appstore::AppStore& store = *dependencies.AppStore;
  auto info = store.AccountInfo();
  if (!info) return finishJob(info.error());
  // Limit 5 caps the results, so the list never has more than five rows.
  auto out = store.Search({.Account = info->Account, .Term = widgets.searchTerm.text(), .Limit = 5});
  if (!out) return finishJob(out.error());
  // The clickables are made on the worker, one per result, and stored together with the results so
  // the two vectors keep the same length.
  auto clickables = rowClickables(out->Results.size());
  finishJob([&](PageState& s) {
    s.apps = std::move(out->Results);
    s.appClickables = std::move(clickables);
  });
}

void versionsJob(size_t row) {
  // A click from a frame before a newer search may name a row that no longer exists.
  auto app = withState([&](const PageState& s) -> std::optional<appstore::App> {
    // Example: after a search of five results, a new search returns two; a click on row 3 from the
    // older frame finds 3 >= 2 and the job ends with no state change.
    if (row >= s.apps.size()) return std::nullopt;
    // The app is returned by value inside the optional, so the job keeps its own copy after
    // withState returns.
    return s.apps[row];
  });
  if (!app) return finishJob();
  appstore::AppStore& store = *dependencies.AppStore;
  auto info = store.AccountInfo();
  if (!info) return finishJob(info.error());
  appstore::ListVersionsInput input{.Account = info->Account, .App = *app};
  auto out = callBuyingLicence(store, info->Account, *app, [&] { return store.ListVersions(input); });
  // Unlike the other failures in this job, a failed listing returns here without calling
  // finishJob.
  if (!out) return;
  auto clickables = rowClickables(out->ExternalVersionIdentifiers.size());
  // The selected app, its version identifiers, their clickables and the switch to the version page
  // all change in one update.
  finishJob([&](PageState& s) {
    s.selectedApp = *app;
    s.versionIDs = std::move(out->ExternalVersionIdentifiers);
    s.versionClickables = std::move(clickables);
    s.currentPage = page::kVersion;
  });
}

}  // namespace app
