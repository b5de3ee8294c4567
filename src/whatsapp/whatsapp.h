#pragma once
// The company's WhatsApp link: the link database kept beside the company
// database (under the same key) and the state of the linked device.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/clock.h"

namespace zlm::sqlite {
class Conn;
struct ConnOptions;
}

namespace zlm::whatsapp {

class Service {
 public:
  // Opens the link database the options name and checks that it
  // reads. Throws "whatsapp link file: %w" and leaves nothing open when it
  // does not. productName is the device name the phone shows.
  static std::shared_ptr<Service> Open(const sqlite::ConnOptions& db, const std::string& productName);
  ~Service();

  // "off" without a linked device, "offline" with one not yet connected.
  std::string State() const;
  // Run after every change of the link state.
  void OnChange(std::function<void()> f);
  // Keeps the linked device connected until done closes, then closes.
  void Run(const core::Signal& done);
  // Closes the link database; later calls do nothing.
  void Close();

 private:
  Service(std::unique_ptr<sqlite::Conn> db, std::string productName);

  mutable std::mutex mu_;
  std::unique_ptr<sqlite::Conn> db_;
  std::string productName_;
  std::string state_ = "off";
  std::function<void()> onChange_;
};

}  // namespace zlm::whatsapp
