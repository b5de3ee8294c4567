#pragma once
// The texts of WhatsApp messages: the built-in templates in English, Hindi
// and Arabic, the words that fill some of their placeholders, and the rules
// that turn a template and its values into the message.
//
// A template is lines of text with placeholders: "{" one or more lower-case
// ASCII letters "}". A line whose optional placeholder (paid, due, balance,
// phone) has no value is left out, so a bill paid in full says nothing of a
// balance.
//
// Thread safety: pure functions over immutable tables.
#include <map>
#include <string>
#include <string_view>

namespace zlm::whatsapp {

// The language messages go out in: the WhatsApp setting's language when set,
// else the company's language when it is "en", "hi" or "ar", else "en".
std::string MessageLang(std::string_view settingLang, std::string_view companyLang);

// The built-in template of a key ("sale", "status:delivered", ...) for a
// language and a business type ("general", "restaurant", "garments",
// "optical", "pharmacy"): "key/type" when the language has it, else "key";
// a language without templates reads English. "" for a key without one.
std::string DefaultWATemplate(std::string_view key, std::string_view sector, std::string_view lang);

// The built-in template of a job status: "ready" for the status "ready",
// else "status:<id>", else the generic "status:" text (which names the
// status through {status}).
std::string WAStatusDefault(std::string_view statusID, std::string_view sector, std::string_view lang);

// The word of a built-in job status in a language ("" for a status the shop
// added); the note word of a lens order's remarks and the name for a
// receiver without one. Each reads English for a language without it.
std::string WAStatusWord(std::string_view statusID, std::string_view lang);
std::string WANoteWord(std::string_view lang);
std::string WACustomerWord(std::string_view lang);

// Fills the placeholders of a template from values (key -> text):
// a placeholder without a value stays as written, unless its key is
// optional, when its line is left out (as is the line of an optional key
// whose value is empty). Trailing spaces of each kept line go, three line
// feeds in a row become two, and the text is trimmed.
std::string RenderWA(std::string_view tmpl, const std::map<std::string, std::string>& values);

// A YYYY-MM-DD date as DD-MM-YYYY; any other text as it is.
std::string WADate(std::string_view date);

}  // namespace zlm::whatsapp
