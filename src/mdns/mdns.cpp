/*
 * Refreshes once on the calling thread, so a missing card throws here; the returned thread's
 * shared pointer keeps the responder alive.
 */
#include "mdns/mdns.h"

#include <memory>

#include "core/errors.h"
#include "mdns/responder.h"

namespace zlm::mdns {

std::thread Serve(const core::Signal& done, const std::string& name) {
  auto r = std::make_shared<Responder>(name, Responder::Options{});
  if (!r->refresh()) throw core::Error("no network card to answer on");
  return std::thread([r, done] { r->run(done); });
}

}  // namespace zlm::mdns
