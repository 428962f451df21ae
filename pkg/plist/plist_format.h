// What the property-list forms share: the reader's and the writer's limits and the epoch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace http::plist_format {

// Arrays and dictionaries nest at most this deep in every form.
constexpr size_t kMaxDepth = 512;

// The error text of a list that stands for more values than the reader allows.
inline constexpr const char* kTooManyValues = "property list holds too many values";

// Seconds between the Unix epoch and the property-list epoch (2001-01-01T00:00:00Z).
constexpr int64_t kEpoch = 978307200;

}  // namespace http::plist_format
