#pragma once
// The company's WhatsApp settings, kept as JSON in the settings row
// "whatsapp": which kinds of message go out by themselves, the shop's own
// templates, and the message language.
//
// Thread safety: free functions on the caller's connection.
// Errors: SqliteError for a setting that cannot be read or written; a
// stored value that does not read gives what of it reads.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace zlm::sqlite {
class Conn;
class WriteTx;
}  // namespace zlm::sqlite

namespace zlm::whatsapp {

// The seven kinds that can have a switch and a template of the shop's own,
// in the order the settings screen shows them.
const std::vector<std::string>& SettingKinds();

// The longest template the shop may keep, in letters.
inline constexpr std::size_t kMaxTemplateLetters = 1500;

struct WASettings {
  std::map<std::string, bool> Auto;              // "auto": kind -> goes by itself
  std::map<std::string, std::string> Templates;  // "templates": kind -> the shop's own text
  std::string Lang;                              // "lang": "en", "hi", "ar" or "" (the company's)

  // The cleaned copy: only the seven kinds; templates with CR LF made LF,
  // trimmed, cut to 1,500 letters, empty ones dropped; an unknown language
  // emptied.
  WASettings Normalized() const;
  // Whether a message of the kind goes by itself: never for "due"; else the
  // stored switch, on when there is none (so kinds without a switch go).
  bool AutoOn(std::string_view kind) const;
  bool operator==(const WASettings&) const = default;
};

core::Json WASettingsJson(const WASettings& s);
// Reads what of v reads (members of the wrong type are skipped), normalised.
WASettings WASettingsFromJson(const core::Json& v);

WASettings ReadWASettings(sqlite::Conn& q);
// Normalises, stores and answers the settings as stored.
WASettings SaveWASettings(sqlite::WriteTx& tx, const WASettings& s);

}  // namespace zlm::whatsapp
