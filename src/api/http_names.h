#pragma once
// The HTTP layer's names the API speaks in, so handlers write Request rather
// than http::Request.
#include "http/events.h"
#include "http/hosts.h"
#include "http/http.h"
#include "http/respond.h"

namespace zlm::api {

using http::equalFold;
using http::Handler;
using http::Hub;
using http::isLoopback;
using http::JsonIn;
using http::readJSON;
using http::readJSONValue;
using http::Request;
using http::ResponseWriter;
using http::serveEvents;
using http::splitHostPort;
using http::StatusWriter;
using http::writeDenied;
using http::writeErr;
using http::writeJSON;

}  // namespace zlm::api
