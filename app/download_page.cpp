/*
 * Runs the download page. A download click queues downloadJob on the worker, and the back button
 * returns to the version page. The job reads the selected app and version, gets the account,
 * creates the download directory and downloads. When a license is required, it purchases and
 * downloads again, and a failed purchase sends the user to the login page. It then writes the sinf
 * data into the package and ends with the done notice or the error.
 */
#include "app/common.h"
#include "app/download_dir.h"
#include "app/page_texts.h"
#include "app/pages.h"
#include "app/skeleton.h"
#include "app/texts.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/util/settings.h"

namespace app {

void downloadAction(const ui::Context& gtx) {
  while (widgets.download.clicked()) startJob(downloadJob);
  while (widgets.downloadBar.navigationClicked()) {
    withState([](PageState& s) { s.currentPage = "version"; });
    requestFrame();
  }
}

ui::Dimensions downloadPage(const ui::Context& gtx) {
  return titledPage(gtx, widgets.downloadBar, tr(texts::kDownloadTitle), true,
                    {
                        item(labelItem(frameState().selectedDisplayVersion, true)),
                        gap(),
                        item(labelItem(downloadDirectory(), true)),
                        gap(),
                        item(buttonItem(widgets.download, tr(texts::kDownload))),
                    });
}

std::string downloadDoneNotice(bool chinese) {
  return tr(texts::kDownloadDoneBefore, chinese) + settings::current().productPageUrl +
         tr(texts::kDownloadDoneAfter, chinese);
}

void downloadJob() {
  struct Pick {
    appstore::App app;
    std::string versionID;
  };
  // The selection is copied under the lock at once, so a later change to the page state does not
  // affect this job.
  Pick pick = withState([](const PageState& s) { return Pick{s.selectedApp, s.selectedVersionID}; });
  appstore::AppStore& store = *dependencies.AppStore;
  auto info = store.AccountInfo();
  if (!info) return finishJob(info.error());
  // Download takes a path that is not a directory for the package file itself, so the
  // directory (and its parents) must exist first.
  const std::string directory = downloadDirectory();
  if (auto made = dependencies.OS->MkdirAll(directory, 0755); !made)
    return finishJob(util::errorf("failed to create download directory: %w", made.error()));
  appstore::DownloadInput input{.Account = info->Account,
                                .App = pick.app,
                                .OutputPath = directory,
                                .Progress = nullptr,
                                .ExternalVersionID = pick.versionID};
  auto out = store.Download(input);
  if (!out) {
    if (!util::is(out.error(), appstore::ErrLicenseIsRequired)) return finishJob(out.error());
    if (auto bought = store.Purchase({.Account = info->Account, .App = pick.app}); !bought) {
      // No finishJob here: busy is cleared and the page switches to login with no error text set.
      withState([](PageState& s) {
        s.busy = false;
        s.currentPage = "login";
      });
      return requestFrame();
    }
    out = store.Download(input);
    if (!out) return finishJob(out.error());
  }
  auto st = store.ReplicateSinf({.Sinfs = out->Sinfs, .PackagePath = out->DestinationPath});
  if (!st) {
    // A failure whose text contains this zip-reader phrase is shown with texts::kPackageExists
    // instead of its own text.
    if (st.error().text().find("failed to open zip reader") != std::string::npos)
      return finishJob(tr(texts::kPackageExists));
    return finishJob(st.error());
  }
  finishJob(downloadDoneNotice(isChinese));
}

}  // namespace app
