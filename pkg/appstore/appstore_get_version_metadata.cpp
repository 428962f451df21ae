/*
 * Asks the store for the ticket of one version and reads its release date and display version from
 * the metadata.
 */
#include "pkg/appstore/appstore_record.h"
#include "pkg/appstore/rfc3339.h"

namespace appstore {

util::Result<GetVersionMetadataOutput> appstore::GetVersionMetadata(const GetVersionMetadataInput& input) {
  auto guid = deviceIdentifier(*machine_);
  if (!guid) return util::fail(guid.error());

  auto item =
      sendTicket(*downloadClient_, getVersionMetadataRequest(hosts_, input.Account, input.App, *guid, input.VersionID));
  if (!item) return util::fail(item.error());
  const plist::PlistValue::Dict& metadata = item->Metadata;

  std::string releaseText;
  if (auto it = metadata.find("releaseDate"); it != metadata.end()) releaseText = metadataText(it->second);
  // A missing releaseDate reaches parseRFC3339 as empty text, and any parse error fails the whole
  // call. A missing bundleShortVersionString only leaves DisplayVersion empty.
  auto released = parseRFC3339(releaseText);
  if (!released) return util::fail(util::errorf("failed to parse release date: %w", released.error()));

  GetVersionMetadataOutput out;
  out.ReleaseDate = *released;
  if (auto it = metadata.find("bundleShortVersionString"); it != metadata.end())
    out.DisplayVersion = metadataText(it->second);
  return out;
}

}  // namespace appstore
