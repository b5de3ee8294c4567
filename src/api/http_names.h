#pragma once
// The HTTP layer's names the API speaks in, so handlers write Request rather
// than http::Request.
#include "http/events.h"
#include "http/hosts.h"
#include "http/http.h"
#include "http/respond.h"

namespace zlm::api {

using http::EqualFold;
using http::Handler;
using http::Hub;
using http::IsLoopback;
using http::JsonIn;
using http::ReadJson;
using http::ReadJsonValue;
using http::Request;
using http::ResponseWriter;
using http::ServeEvents;
using http::SplitHostPort;
using http::StatusWriter;
using http::WriteDenied;
using http::WriteErr;
using http::WriteJson;

}  // namespace zlm::api
