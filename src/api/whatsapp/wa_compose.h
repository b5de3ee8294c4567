#pragma once
// Composing WhatsApp messages: a business record (a bill, an order, a
// receipt, a party's dues, a job status, a lens order) made into the text,
// receiver and document name of a message, ready for the outbox.
#include <string>
#include <string_view>

#include "api/auth.h"
#include "core/json.h"

namespace zlm::api {

class Server;

// A message as composed, before it is queued.
struct WADraft {
  std::string Kind;     // "kind": a bill's "bill" becomes its voucher's kind
  std::string Ref;      // "ref": the bill, voucher or party
  std::string RefNo;    // "refNo": series-number; "" for dues
  std::string Phone;    // "phone": international digits; "" without a mobile
  std::string Mobile;   // "mobile": as stored or typed
  std::string Name;     // "name": as stored, may be empty
  std::string Text;     // "text"
  std::string DocName;  // "docName" (left out when empty): bills and lens orders
  bool Linked = false;  // "linked"
  bool Auto = false;    // "auto": the message goes by itself
};
core::Json waDraftJson(const WADraft& d);

// The draft of the message of kind about ref, from the records as stored.
// InvalidError with the sentence of the case (a cancelled bill, a voucher
// not sent to customers, nothing due, an unknown kind), NotFoundError for a
// record that is not there.
WADraft compose(Server& s, std::string_view kind, std::string_view ref);

// Whether the user may send a dues reminder: the owner, or the parties or
// bills right.
bool canRemind(const UserRef& u);

}  // namespace zlm::api
