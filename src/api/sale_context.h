#pragma once
// The company facts a voucher is worked out under, per request.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "company/sale_context.h"
#include "sqlite/db.h"

namespace zlm::masks {
struct Mask;
}

namespace zlm::api {

class Server;

// The sale context of the voucher type (empty means "sale"), read through q.
// InvalidError "The shop is not set up yet. Please reload the page." before
// setup, "Unknown voucher type. Please reload the page." for a type the
// company has no setting for. mask, when given, receives the sector's mask.
company::SaleContext saleContext(Server& s, sqlite::Conn& q, std::string_view vtype,
                                 const masks::Mask** mask = nullptr);

// The sale context of the default voucher type as last read, kept for as
// long as the open company has committed nothing since (the writer's commit
// count): the item search, sent at every key the counter types, then reads
// the company profile once between commits. Safe from any thread.
class SaleMemo {
 public:
  // What was read while the count stood at commits; none when nothing was.
  std::optional<company::SaleContext> get(uint64_t commits) const;
  void put(uint64_t commits, company::SaleContext ctx);

 private:
  mutable std::mutex mu_;
  std::optional<uint64_t> at_;  // guarded by mu_
  company::SaleContext ctx_;    // guarded by mu_
};

}  // namespace zlm::api
