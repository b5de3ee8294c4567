#pragma once
// Calling a domain function the way a handler does: a read on a reader of the
// store, a write in one write transaction that commits when the function
// returns (and rolls back when it throws).
#include <utility>

#include "sqlite/db.h"
#include "store/store.h"

namespace zlm::testing {

template <class Fn, class... A>
auto readOn(store::Store& st, Fn&& fn, A&&... args) {
  return st.reader().with([&](sqlite::Conn& c) { return fn(c, std::forward<A>(args)...); });
}

template <class Fn, class... A>
auto writeOn(store::Store& st, Fn&& fn, A&&... args) {
  return sqlite::InTx(st.writer(), [&](sqlite::WriteTx& c) { return fn(c, std::forward<A>(args)...); });
}

}  // namespace zlm::testing
