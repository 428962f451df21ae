#include "app/dependencies.h"
#include "app/jobs.h"
#include "app/locale.h"
#include "app/page_state.h"
#include "app/pages/pages.h"
#include "app/pages/skeleton.h"
#include "app/pages/widgets.h"
#include "app/settings.h"
#include "app/store_licence.h"
#include "app/texts.h"
#include "pkg/appstore/appstore.h"
#include "pkg/util/operatingsystem.h"

namespace app {
namespace {

// The signature step could not open the downloaded package as a ZIP file: the user is told
// that a package of that name already in the download directory must be removed first.
bool packageNotReadable(const util::Error& err) {
  return err.text().find("failed to open zip reader") != std::string::npos;
}

}  // namespace

void downloadAction(const ui::Context& gtx) {
  while (widgets.download.clicked()) startJob(downloadJob);
  while (widgets.downloadBar.navigationClicked()) goTo(page::kVersion);
}

ui::Dimensions downloadPage(const ui::Context& gtx) {
  return titledPage(gtx, widgets.downloadBar, tr(texts::kDownloadTitle), true,
                    {
                        item(labelItem(frameState().selectedDisplayVersion, true)),
                        gap(),
                        item(labelItem(dependencies.DownloadDirectory, true)),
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
  Pick pick = withState([](const PageState& s) { return Pick{s.selectedApp, s.selectedVersionID}; });
  appstore::AppStore& store = *dependencies.AppStore;
  auto info = store.AccountInfo();
  if (!info) return finishJob(info.error());
  // Download takes a path that is not a directory for the package file itself, so the
  // directory (and its parents) must exist first.
  const std::string& directory = dependencies.DownloadDirectory;
  if (auto made = dependencies.OS->MkdirAll(directory, 0755); !made)
    return finishJob(util::errorf("failed to create download directory: %w", made.error()));
  appstore::DownloadInput input{.Account = info->Account,
                                .App = pick.app,
                                .OutputPath = directory,
                                .Progress = nullptr,
                                .ExternalVersionID = pick.versionID};
  auto out = callBuyingLicence(store, info->Account, pick.app, [&] { return store.Download(input); });
  if (!out) return;
  auto st = store.ReplicateSinf({.Sinfs = out->Sinfs, .PackagePath = out->DestinationPath});
  if (!st) {
    if (packageNotReadable(st.error())) return finishJob(tr(texts::kPackageExists));
    return finishJob(st.error());
  }
  finishJob(downloadDoneNotice(isChinese));
}

}  // namespace app
