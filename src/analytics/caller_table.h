// The caller table: who records events, by the caller id of the client's
// configuration. The name goes into the event field "env.fw.name" and into
// the queue row's client column. Pure; any thread.
#pragma once

#include <cstdint>

namespace velmo::qel::analytics {

// The caller id that marks a caller outside the table; client creation
// refuses it.
inline constexpr std::int32_t kRefusedCallerId = 255;

// The name of `callerId`: ids 0 to 7 have a row; every other id, negative
// ones and 255 included, is "Unknown". The text is static.
const char* CallerNameForId(std::int32_t callerId) noexcept;

}  // namespace velmo::qel::analytics
