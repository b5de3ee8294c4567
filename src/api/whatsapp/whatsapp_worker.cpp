// The company's WhatsApp send worker: drains the outbox through the link
// while the company is open, woken by link changes and queued messages.
#include <thread>

#include "api/server.h"
#include "store/store.h"
#include "whatsapp/whatsapp.h"
#include "whatsapp/worker.h"

namespace zlm::api {

void Server::RunWhatsApp(const core::Signal& done) {
  whatsapp::Service* wa = whatsApp_.get();
  if (!wa) return;
  work_.runCounted([&] {
    whatsapp::WorkerEnv env{st_->writer(), st_->reader(), *wa, core::ProgramClock()};
    env.publish = [this] { hub_->publish("whatsapp"); };
    env.waitForWork = [this](core::Duration d) { waKick_.wait(d); };
    // The end of the company wakes the worker out of its wait.
    std::thread closer([this, done] {
      done.wait();
      waKick_.wake();
    });
    whatsapp::RunWorker(env, done);
    closer.join();
  });
}

}  // namespace zlm::api
