#pragma once
// The handlers of the route table: vouchers and learnt tag values (sales.cpp), a voucher's status
// (sales_status.cpp), cancelling a voucher (sales_cancel.cpp), and the bill
// list with its workbooks and the day summary (sales_lists.cpp).
// Declared for routes.cpp and this library's tests.
#include <string>

#include "api/route.h"
#include "sqlite/db.h"

namespace zlm::sales {
struct SaleInput;
}
namespace zlm::users {
struct User;
}

namespace zlm::api {

void saveSale(Server& s, Request& r, ResponseWriter& w);
// A new voucher saved as saveSale saves it, in the caller's transaction:
// checked for user u (the owner while sign-in is off), stored, its tag values
// learnt. Answers its id. The benchmarks time the save through it.
std::string saveNewSale(Server& s, sqlite::WriteTx& tx, const users::User* u, sales::SaleInput& in);
void getSale(Server& s, Request& r, ResponseWriter& w);
void tags(Server& s, Request& r, ResponseWriter& w);
void saveExchange(Server& s, Request& r, ResponseWriter& w);
// Editing a stored voucher. editBillsRight: the edit-bills right.
bool editBillsRight(const users::Perms& p, const RuleRequest& r);
void updateSale(Server& s, Request& r, ResponseWriter& w);
void setSaleStatus(Server& s, Request& r, ResponseWriter& w);
void cancelSale(Server& s, Request& r, ResponseWriter& w);
// billsRight: the bills right; todayRight: the today right.
bool billsRight(const users::Perms& p, const RuleRequest& r);
bool todayRight(const users::Perms& p, const RuleRequest& r);
void listSales(Server& s, Request& r, ResponseWriter& w);
void daySummary(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
