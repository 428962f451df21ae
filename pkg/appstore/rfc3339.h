// RFC 3339 date and time with a zone: 2006-01-02T15:04:05Z or 2006-01-02T15:04:05.123+08:00.
#pragma once

#include <string_view>

#include "pkg/appstore/records.h"
#include "pkg/util/error.h"

namespace appstore {

// Parses a full date and time with a zone ("Z" or an offset "+hh:mm" / "-hh:mm"); a
// fraction of a second (one or more digits, nanoseconds kept) may follow the seconds.
// Fails with `parsing time "<text>": <reason>`.
util::Result<ZonedTime> parseRFC3339(std::string_view text);

}  // namespace appstore
