/*
 * Fetches the version list of an app. It requests a download ticket carrying the device
 * identifier, then reads two keys from the ticket item's metadata dictionary: the list of external
 * version identifiers and the latest one, each as text.
 */
#include "pkg/appstore/appstore_record.h"
#include "pkg/appstore/error.h"

namespace appstore {

util::Result<ListVersionsOutput> appstore::ListVersions(const ListVersionsInput& input) {
  auto guid = deviceIdentifier(*machine_);
  if (!guid) return util::fail(guid.error());

  auto item = sendTicket(*downloadClient_, listVersionsRequest(hosts_, input.Account, input.App, *guid));
  if (!item) return util::fail(item.error());
  const plist::PlistValue::Dict& metadata = item->Metadata;

  ListVersionsOutput out;
  auto ids = metadata.find("softwareVersionExternalIdentifiers");
  // A missing key or a value that is not an array both fail with a store error built from the
  // metadata.
  if (ids == metadata.end() || !ids->second.array())
    return util::fail(newStoreError(metadata, "failed to get version identifiers from item metadata"));
  for (const plist::PlistValue& id : *ids->second.array()) out.ExternalVersionIdentifiers.push_back(metadataText(id));

  auto latest = metadata.find("softwareVersionExternalIdentifier");
  if (latest == metadata.end())
    return util::fail(newStoreError(metadata, "failed to get latest version from item metadata"));
  out.LatestExternalVersionID = metadataText(latest->second);
  return out;
}

}  // namespace appstore
