#pragma once
// Package tables the handlers of several families read: built once at
// program start and only read afterwards.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "api/http_names.h"

namespace zlm::api {

// Every run of characters other than ASCII letters, digits, ".", "_" and "-"
// becomes "-", and "-" is trimmed from both ends.
std::string plainFileName(std::string_view name);
// Every run of \ / : * ? " < > | and control characters becomes "-", then
// "-", blanks and "." are trimmed from both ends.
std::string utf8FileName(std::string_view name);
// Every run of the same characters becomes one blank.
std::string pdfFileName(std::string_view name);

// Row checks of the party import.
bool importGSTIN(std::string_view s);
bool importPAN(std::string_view s);
// Spreadsheet day 0: 30 December 1899, UTC.
core::Time spreadsheetDayZero();

// Texts of WhatsApp messages by language ("en", "hi", "ar").
const std::map<std::string, std::string>& waNoteLabel();
const std::map<std::string, std::string>& waCustomerWord();
// The placeholder pattern of message templates and the placeholders that are
// replaced even without a value.
inline constexpr std::string_view kWAPlaceholder = R"(\{([a-z]+)\})";
const std::set<std::string>& waAlwaysPlaceholders();
// Every placeholder name in a template, in order.
std::vector<std::string> waPlaceholders(std::string_view tmpl);

// Google Drive failure sentences by code ("gd_revoked", ...).
const std::map<std::string, std::string>& gdriveFailures();

}  // namespace zlm::api
