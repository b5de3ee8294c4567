/*
 * Pins the key functions of zlm::keys: the ID derived from a 32-byte key, the printed recovery
 * code with its parser, and the text file that carries the code. Fixed answers hold the output
 * formats still, and random keys check that parsing a code gives back the key it was made from.
 * The parser is then fed retyped, split and embedded codes it has to accept, and changed or
 * malformed ones it has to refuse with InvalidRecoveryError.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "core/random.h"
#include "keys/keys.h"

namespace zlm::keys {
namespace {

// Bytes 0x00 to 0x1F in order. The first byte is NUL, so the string is built by push_back;
// construction from a C string would stop there and give an empty key.
std::string seqKey() {
  std::string k;
  for (int i = 0; i < 32; i++) k.push_back(static_cast<char>(i));
  return k;
}

// Known answers: they pin the labels, which must never change once keys exist.
TEST(KeyID, KnownAnswersAndForm) {
  EXPECT_EQ(KeyID(std::string(32, '\0')), "4cce742e2ac009d277298f87");
  EXPECT_EQ(KeyID(seqKey()), "646ac0536143fabf9c088c05");
  std::string a = core::RandomBytes(32), b = core::RandomBytes(32);
  EXPECT_EQ(KeyID(a), KeyID(a));
  EXPECT_NE(KeyID(a), KeyID(b));
  EXPECT_TRUE(IsKeyID(KeyID(a)));
}

TEST(KeyID, Form) {
  EXPECT_TRUE(IsKeyID("0123456789abcdef01234567"));
  EXPECT_FALSE(IsKeyID("0123456789ABCDEF01234567"));
  EXPECT_FALSE(IsKeyID("0123456789abcdef0123456"));
  // 24 characters, the right length, so the refusal has to come from looking at the characters
  // themselves.
  EXPECT_FALSE(IsKeyID("../../0123456789abcdef01"));
}

TEST(RecoveryCode, KnownAnswers) {
  EXPECT_EQ(RecoveryCode(std::string(32, '\0')),
            "ZLM-00000-00000-00000-00000-00000-00000-00000-00000-00000-00000-0F7A8");
  // Each character takes five bits, high bits first: bytes 00 01 02 03 start 00000 00000 00000
  // 10000 00100, which prints as 000G4.
  EXPECT_EQ(RecoveryCode(seqKey()),
            "ZLM-000G4-0R40M-30E20-9185G-R38E1-W8124-GK2GA-HC5RR-34D1P-70X3R-FVMN8");
  for (int i = 0; i < 20; i++) {
    std::string k = core::RandomBytes(32);
    std::string code = RecoveryCode(k);
    // 69 is "ZLM-" (4), 11 groups of 5 (55) and the 10 dashes between the groups.
    ASSERT_EQ(code.size(), 69u);
    EXPECT_EQ(ParseRecovery(code), k);
  }
}

std::string replaceAll(std::string s, char from, const std::string& to) {
  std::string out;
  for (char c : s) {
    if (c == from) out += to;
    else out += c;
  }
  return out;
}

TEST(ParseRecovery, ToleratesHowPeopleTypeIt) {
  const std::string key = seqKey();
  const std::string code = RecoveryCode(key);  // holds both 0 and 1
  std::string lower;
  for (char c : code) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string typo = replaceAll(replaceAll(code.substr(3), '0', "O"), '1', "I");
  std::string typoL = replaceAll(code.substr(3), '1', "l");
  // The split case breaks at 27, just before a dash, and at 47, one character into a group, so a
  // line break has to be ignored in both places.
  const std::string cases[] = {
      code,
      lower,
      replaceAll(code, '-', " "),
      replaceAll(code, '-', ""),
      "ZLM" + replaceAll(code.substr(3), '-', "  -\t"),
      code.substr(0, 27) + "\r\n" + code.substr(27, 20) + "\n" + code.substr(47),
      "ZLM" + typo,
      "zlm" + typoL,
      "Here is my key: " + code + ". Thanks!",
      RecoveryFile(key, "Zelmora", "Ram Stores", std::chrono::system_clock::now()),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseRecovery(text), key);
  }
}

TEST(ParseRecovery, RefusesOneChangedCharacter) {
  const std::string key = seqKey();
  const std::string body = replaceAll(RecoveryCode(key).substr(4), '-', "");
  const std::string alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  ASSERT_EQ(body.size(), 55u);
  // Stops before the last character, where a change can leave the key and its check bits as they
  // were.
  for (std::size_t i = 0; i < 54; i++) {
    std::string changed = body;
    // A shift of 7 within 32 symbols gives a different one each time: 0 becomes 7, and Z at index
    // 31 wraps to 38 % 32 = 6.
    changed[i] = alphabet[(alphabet.find(body[i]) + 7) % 32];
    EXPECT_THROW(ParseRecovery("ZLM" + changed), InvalidRecoveryError) << "position " << i;
  }
  // Caught by hand because EXPECT_THROW checks the type but not the message. Index 10 of this body
  // is 3, so Z is a real change.
  try {
    ParseRecovery("ZLM" + body.substr(0, 10) + "Z" + body.substr(11));
    FAIL() << "a changed character passed";
  } catch (const InvalidRecoveryError& e) {
    EXPECT_STREQ(e.what(), "not a valid Recovery Key");
  }
}

TEST(ParseRecovery, LastCharacterCarriesTwoBits) {
  const std::string key = seqKey();
  const std::string body = replaceAll(RecoveryCode(key).substr(4), '-', "");
  // 54 full characters and these two bits make 272 bits: 256 of key and 16 left to detect changes.
  ASSERT_EQ(body.back(), '8');  // 01000: 8 to F share the first two bits
  EXPECT_EQ(ParseRecovery("ZLM" + body.substr(0, 54) + "F"), key);
  EXPECT_THROW(ParseRecovery("ZLM" + body.substr(0, 54) + "0"), InvalidRecoveryError);
}

TEST(ParseRecovery, RefusesMalformedText) {
  const std::string code = RecoveryCode(seqKey());
  const std::string body = code.substr(3);
  std::string withU = code;
  withU[10] = 'U';
  const std::string cases[] = {
      "",
      body,                                    // no ZLM before the characters
      "ZLM" + body.substr(0, body.size() - 1),  // 54 characters
      withU,
      "ZLM" + replaceAll(body, '-', "\f"),  // form feed is found but not removed
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseRecovery(text), InvalidRecoveryError);
  }
  EXPECT_THROW(KeyOfRecoveryCandidate(body + "0"), InvalidRecoveryError);  // 56 characters
}

TEST(ParseRecovery, SkipsAnInvalidCandidateForAValidOne) {
  // A random key, so that a result taken from the first code, made from seqKey, cannot pass for
  // the second.
  const std::string key = core::RandomBytes(32);
  std::string bad = RecoveryCode(seqKey());
  bad[5] = bad[5] == 'A' ? 'B' : 'A';
  EXPECT_EQ(ParseRecovery(bad + "\nor rather\n" + RecoveryCode(key)), key);
}

TEST(RecoveryFile, TextAndName) {
  // mktime reads these fields as local time, with months from 0 (2 is March) and -1 leaving
  // daylight saving to the library. Noon keeps the date well away from midnight.
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  const std::string key = seqKey();

  std::string text = RecoveryFile(key, "Zelmora", "", t);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find("\r\n", pos);
    // Has to stop the test here: with npos, end + 2 wraps to 1 and the loop would start over
    // without end.
    ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], "Zelmora - Recovery Key");
  // With an empty shop name the product name stands in, here and in the file name below.
  EXPECT_EQ(lines[1], "Shop / दुकान: Zelmora");
  EXPECT_EQ(lines[2], "Made / बना: 05 Mar 2025");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "    " + RecoveryCode(key));
  EXPECT_EQ(lines[6], "What is it for?");
  EXPECT_EQ(lines[12], "यह किस काम आती है?");
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);

  EXPECT_NE(RecoveryFile(key, "Zelmora", "Ram Stores", t).find("Shop / दुकान: Ram Stores\r\n"),
            std::string::npos);
  EXPECT_EQ(RecoveryFileName("Zelmora", ""), "Zelmora Recovery Key.txt");
  EXPECT_EQ(RecoveryFileName("Zelmora", "Ram Stores"), "Ram Stores Recovery Key.txt");
  // Both path separators become dashes, so a shop name cannot add a directory to the file name.
  EXPECT_EQ(RecoveryFileName("Zelmora", "A/B\\C"), "A-B-C Recovery Key.txt");
}

}  // namespace
}  // namespace zlm::keys
