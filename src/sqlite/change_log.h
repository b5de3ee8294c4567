#pragma once
// A change log: a table whose triggers leave a row (seq INTEGER PRIMARY KEY,
// a random tag) for each change to what something held in memory was built
// from, its oldest rows dropped. What was built under the log's newest row
// learns from that row alone whether anything changed since, and from the
// rows after it what did. The tag tells a company whose history differs,
// which may show the same seq.
//
// log names the table; it comes from the code, never from outside input.
// Errors: database errors are thrown.
#include <cstdint>
#include <string>
#include <string_view>

#include "sqlite/db.h"

namespace zlm::sqlite {

struct ChangeStamp {
  int64_t seq = 0;
  std::string tag;  // in hex
  bool operator==(const ChangeStamp&) const = default;
};

// The newest row of log that q sees; seq 0 and no tag while it is empty.
ChangeStamp NewestChange(Conn& q, std::string_view log);

// Whether log still holds the row of s as it was, so that the rows after it
// are every change since. False for the stamp of an empty log, which no row
// tells from another history.
bool HoldsChange(Conn& q, std::string_view log, const ChangeStamp& s);

}  // namespace zlm::sqlite
