#pragma once
// Batch numbers, batch dates and serial lists as people type them, in one
// stored form, compared and shown one way. Pure functions; no table is read.
//
// Stored dates: "" for none, "YYYY-MM-DD" (a day) or "YYYY-MM" (goods marked
// with a month only; such an expiry lasts to the end of its month).
//
// Errors thrown: InvalidError by NormalizeExpiry and LotDates only.
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace zlm::items {

// The batch number to store: white space runs made one blank, ends trimmed,
// upper-cased in every script.
std::string TidyBatch(std::string_view s);

// The stored form of a typed date. Answers false for a text that is no date
// (out is then empty); a blank text is the empty date, which is valid.
// Accepted forms, first whole match wins: YYYY-MM-DD, DD/MM/YYYY, YYYY-MM,
// MM/YYYY, M/YYYY, MM/YY, M/YY (YY 69-99 is 19YY, 00-68 is 20YY).
bool ParseLotDate(std::string_view s, std::string& out);

// The stored form of a typed expiry; InvalidError for a text that is no date.
std::string NormalizeExpiry(std::string_view s);

// Puts both dates in stored form in place and checks that the manufacturing
// date is neither after today nor after the expiry. today is a stored day
// form; empty means the local date of the program's clock.
void LotDates(std::string& mfg, std::string& expiry, std::string_view today = {});

// Compares two stored dates over the length of the shorter one, so a month
// equals every day in it.
int LotCmp(std::string_view a, std::string_view b);

// A stored date as people read it: 31/03/2025, 03/2025; other text unchanged.
std::string ShowLot(std::string_view d);

// Whole days from the local date of at to the stored date (the last day of
// the month for a month form): 0 on the day, negative once past. false when
// d is no stored date.
bool DaysLeft(std::string_view d, core::Time at, int& days);

// The serial numbers of a text split at commas, semicolons and white space,
// repeats dropped (letter case kept), first order kept.
std::vector<std::string> SplitSerials(std::string_view s);

// The serial numbers joined as one line stores them: "A1, A2".
std::string JoinSerials(const std::vector<std::string>& serials);

}  // namespace zlm::items
