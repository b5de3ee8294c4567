// The layers of the chain around the router, apart from the sign-in step
// (signin.cpp): the host guard, the body cap, the same-company check, the
// route match and the live-event recorder.
#include <map>
#include <nlohmann/json.hpp>

#include "api/server.h"
#include "companies/companies.h"
#include "http/listener.h"
#include "imports/text.h"
#include "store/store.h"

namespace zlm::api {

bool FromThisComputer(const Request& r) {
  if (r.relayed) return false;
  std::string host, port;
  if (!SplitHostPort(r.remoteAddr, host, port)) return false;
  return IsLoopback(host);
}

api::Handler HostGuard(Server& s, api::Handler next) { return http::HostGuard(s.localName(), std::move(next)); }

std::string AnswerLang(Server& s, const Request& r) {
  std::string company;
  try {
    company = s.store().Setting("lang");
  } catch (const core::Error&) {
    // The query's language, else English, still answers.
  }
  return imports::PickLang(r.queryValue("lang"), company);
}

api::Handler BodyCap(Server& s, api::Handler next) {
  return [&s, next = std::move(next)](Request& r, ResponseWriter& w) {
    std::any over = r.ctx.value(http::kBodyTooLargeKey);
    if (!over.has_value()) {
      next(r, w);
      return;
    }
    static const std::map<std::string, std::string, std::less<>> kSentence{
        {"en", "This is too large to send. Please send a smaller file."},
        {"hi", "यह भेजने के लिए बहुत बड़ा है। कृपया छोटी फ़ाइल भेजें।"},
        {"ar", "هذا أكبر من أن يُرسل. يرجى إرسال ملف أصغر."},
    };
    WriteDenied(w, 413, "too_large", kSentence.at(AnswerLang(s, r)));
  };
}

api::Handler SameCompany(Server& s, api::Handler next) {
  return [&s, next = std::move(next)](Request& r, ResponseWriter& w) {
    std::string want = r.headers.get("X-Company");
    const CompaniesConfig* cos = s.companies();
    if (!want.empty() && cos && cos->Book && r.method != "GET" && r.method != "HEAD" && want != cos->Book->Active()) {
      WriteDenied(w, 409, "company_changed",
                  "The main computer has opened another company. This screen is opening it now.");
      return;
    }
    next(r, w);
  };
}

api::Handler MatchRoute(Server& s, api::Handler next) {
  return [&s, next = std::move(next)](Request& r, ResponseWriter& w) {
    s.routes().match(r);
    next(r, w);
  };
}

api::Handler Live(Server& s, api::Handler next) {
  return [&s, next = std::move(next)](Request& r, ResponseWriter& w) {
    const Route* route = routeOf(r);
    if (!route || route->topics[0].empty()) {
      next(r, w);
      return;
    }
    StatusWriter sw(w);
    next(r, sw);
    // A handler that wrote nothing answered 200.
    if (sw.recorded() >= 300) return;
    for (std::string_view topic : route->topics)
      if (!topic.empty()) s.hub().publish(std::string(topic));
  };
}

}  // namespace zlm::api
