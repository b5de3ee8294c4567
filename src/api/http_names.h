#pragma once
// The HTTP layer's types under the names the API's handlers speak in.
#include "http/events.h"
#include "http/hosts.h"
#include "http/http.h"
#include "http/respond.h"
#include "http/router.h"

namespace zlm::api {

using http::Body;
using http::BodyError;
using http::Context;
using http::DeniedError;
using http::equalFold;
using http::Handler;
using http::Headers;
using http::HostNames;
using http::Hub;
using http::isLoopback;
using http::JsonIn;
using http::kJsonLimit;
using http::Middleware;
using http::readJSON;
using http::readJSONValue;
using http::readJSONWith;
using http::RecordingWriter;
using http::Request;
using http::ResponseWriter;
using http::Router;
using http::splitHostPort;
using http::StatusWriter;
using http::writeDenied;
using http::writeErr;
using http::writeJSON;

}  // namespace zlm::api
