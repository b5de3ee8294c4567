/*
 * Takes a log's newest row as a stamp, and later looks that seq up again to compare tags.
 */
#include "sqlite/change_log.h"

namespace zlm::sqlite {

ChangeStamp NewestChange(Conn& q, std::string_view log) {
  ChangeStamp s;
  Stmt st = q.query("SELECT seq, hex(tag) FROM " + std::string(log) + " ORDER BY seq DESC LIMIT 1");
  if (st.next()) {
    s.seq = st.int64(0);
    s.tag = st.text(1);
  }
  return s;
}

bool HoldsChange(Conn& q, std::string_view log, const ChangeStamp& s) {
  if (s.seq <= 0) return false;
  // Needs hex() just as NewestChange does, or an unchanged row would compare unequal.
  const auto tag = q.oneText("SELECT hex(tag) FROM " + std::string(log) + " WHERE seq = ?", s.seq);
  return tag && *tag == s.tag;
}

}  // namespace zlm::sqlite
