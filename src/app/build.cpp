#include "app/startup.h"

#include "core/base64.h"
#include "core/errors.h"
#include "core/utf8.h"

#ifndef ZLM_VERSION
#define ZLM_VERSION "0.0.0"
#endif
#ifndef ZLM_BUILTIN_EDITION
#define ZLM_BUILTIN_EDITION ""
#endif
#ifndef ZLM_ACCOUNT_SERVER
#define ZLM_ACCOUNT_SERVER ""
#endif
#ifndef ZLM_RELEASE_KEY
#define ZLM_RELEASE_KEY ""
#endif

namespace zlm::app {

const BuildSettings& Build() {
  static const BuildSettings b{ZLM_BUILTIN_EDITION, ZLM_VERSION, ZLM_ACCOUNT_SERVER, ZLM_RELEASE_KEY};
  return b;
}

std::string ParsePublicKey(const std::string& text) {
  std::string out;
  if (!core::Base64Decode(core::TrimSpace(text), out) || out.size() != 32)
    throw core::Error("the release key is not a 32-byte base64 key");
  return out;
}

}  // namespace zlm::app
