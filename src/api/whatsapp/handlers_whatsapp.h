#pragma once
// The WhatsApp routes (whatsapp.cpp, wa_compose.cpp, whatsapp_doc.cpp): the
// link's status and the settings, linking and unlinking, the QR image, the
// test message, drafting and sending messages, the outbox list with retry
// and cancel, and sending a bill document.
#include "api/route.h"

namespace zlm::whatsapp {
struct Status;
struct WAMessage;
}  // namespace zlm::whatsapp

namespace zlm::api {

void waInfo(Server& s, Request& r, ResponseWriter& w);
void waSaveSettings(Server& s, Request& r, ResponseWriter& w);
void waTest(Server& s, Request& r, ResponseWriter& w);
// Drafting and sending a message about a record (wa_compose.cpp).
void waCompose(Server& s, Request& r, ResponseWriter& w);
void waSend(Server& s, Request& r, ResponseWriter& w);
void waLink(Server& s, Request& r, ResponseWriter& w);
void waCancelLink(Server& s, Request& r, ResponseWriter& w);
void waUnlink(Server& s, Request& r, ResponseWriter& w);
void waQR(Server& s, Request& r, ResponseWriter& w);
void waMessages(Server& s, Request& r, ResponseWriter& w);
void waRetry(Server& s, Request& r, ResponseWriter& w);
void waCancel(Server& s, Request& r, ResponseWriter& w);
// A bill document over WhatsApp, queued in the outbox (whatsapp_doc.cpp).
void waSendDoc(Server& s, Request& r, ResponseWriter& w);

// Retry and cancel: the bills right or the voucher type "sale".
bool waOutboxRule(const users::Perms& p, const RuleRequest& r);

// The link's status; state "off" and nothing else without a link.
whatsapp::Status waStatus(const Server& s);
core::Json waStatusJson(const whatsapp::Status& st);
core::Json waMessageJson(const whatsapp::WAMessage& m);

}  // namespace zlm::api
