#pragma once
// The company switcher: holds the open company (its "shop": store, API
// server, the server's handler and the function that stops its tasks) and
// is the top-level HTTP handler, also for requests the relay forwards.
// Every request runs under the read lock, but for the routes the route table
// declares free of it (api::Lock::kNone); a switch or a restore takes the
// busy lock and then the write lock, closes the open company and opens again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/http.h"
#include "api/server.h"
#include "app/context.h"
#include "app/rwlock.h"
#include "core/clock.h"
#include "vault/vault.h"

namespace zlm::companies {
class Book;
}
namespace zlm::masks {
class Registry;
}
namespace zlm::store {
class Store;
}
namespace zlm::account {
class Service;
}
namespace zlm::update {
class Service;
}
namespace zlm::remote {
class Client;
}
namespace zlm::backup {
class Service;
struct Source;
}  // namespace zlm::backup
namespace zlm::whatsapp {
class Service;
}

namespace zlm::app {

// The logos of the companies that are not open, read from their closed
// database files and kept until a file changes.
class LogoCache {
 public:
  explicit LogoCache(std::shared_ptr<companies::Book> book) : book_(std::move(book)) {}
  // The "logo" setting of the company; empty when it has none or it cannot
  // be read.
  std::string get(const std::string& id);

 private:
  struct Cached {
    core::Time mod;
    std::string logo;
  };
  std::shared_ptr<companies::Book> book_;
  std::mutex mu_;
  std::map<std::string, Cached> seen_;
};

// What every opening needs, filled once by start-up.
struct ShopParams {
  std::shared_ptr<companies::Book> book;
  std::shared_ptr<LogoCache> logos;
  std::shared_ptr<const masks::Registry> reg;  // cut to the edition's sector
  std::shared_ptr<const core::FileTree> ui;    // the web application
  int port = 0;
  api::Product prod;
  std::string product;  // the edition id, empty without an edition
  std::shared_ptr<account::Service> accountClient;
  std::string localName;
  std::shared_ptr<update::Service> upd;
  std::shared_ptr<remote::Client> remote;
};

// One open company.
struct Shop {
  std::shared_ptr<store::Store> st;
  std::shared_ptr<api::Server> srv;
  api::Handler h;
  std::function<void()> stop;
  std::string dir;  // the company's folder
};

// The company's data key: the folder's key, made when it has none. Data
// locked to another computer (and only that definite answer of the vault) is
// set aside into a "locked-" folder and a new key is made.
vault::Key ShopKey(const std::string& dir, const std::string& dbPath);

// The company's WhatsApp link database ("whatsapp.db" in dir, under key):
// a file that does not open is deleted and made again once; none when that
// fails too.
std::shared_ptr<whatsapp::Service> OpenWhatsApp(const std::string& dir, const vault::Key& key,
                                                const std::string& productName);

class Swap {
 public:
  Swap(ShopParams p, std::shared_ptr<Context> ctx);
  ~Swap();
  Swap(const Swap&) = delete;

  // A new shop for the book's active company; does not touch the current one.
  Shop open();
  // The relay client, made after the switcher since it serves through it.
  void setRemote(std::shared_ptr<remote::Client> relay) { p_.remote = std::move(relay); }
  // Makes shop the current one (start-up, after the first open).
  void setCurrent(Shop shop);

  void ServeHTTP(api::Request& r, api::ResponseWriter& w);
  // Switches to the company id; on failure the company open before is open
  // again and the error is raised.
  void openCompany(const std::string& id);
  // Puts a restored backup in place and opens the company again.
  void restore(std::shared_ptr<backup::Service> svc, const backup::Source& src, const std::string& key,
               int64_t escrow);
  // Stops the open company and closes its store; later calls do nothing.
  void close();
  // Whether remote access is on for the open company; false before one is open.
  bool remoteEnabled();

  const ShopParams& params() const { return p_; }
  // The folder of the current company (start-up's log line).
  std::string currentDir();

 private:
  void stopCurrent(const char* closeMsg);
  // Starts f as a task of the open company.
  void spawn(std::function<void()> f);

  ShopParams p_;
  std::shared_ptr<Context> ctx_;
  RWLock mu_;
  Shop cur_;
  bool hasCur_ = false;
  std::mutex busy_;
  std::once_flag closed_;

  struct Task {
    std::thread t;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex tasksMu_;
  std::vector<Task> tasks_;
};

}  // namespace zlm::app
