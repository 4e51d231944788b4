// The traditional crypt hash against the system's crypt(3) for the salts it
// accepts, and its stable form for the salts it refuses.
#include <crypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "descrypt.h"
#include "kvtypes.h"

namespace {

const char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string ours(const std::string &key, const std::string &salt) {
  char out[DES_CRYPT_SIZE];
  EXPECT_EQ(desTraditionalCrypt(key.c_str(), salt.c_str(), out), 0);
  return out;
}

// The system's answer, or "" when it refuses the salt.
std::string systems(const std::string &key, const std::string &salt) {
  struct crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char *result = crypt_r(key.c_str(), salt.c_str(), &data);
  if (result == nullptr || result[0] == '*') return "";
  return result;
}

TEST(DesTraditionalCrypt, AgreesWithTheSystemOnValidSalts) {
  std::mt19937 random(2024);
  for (int round = 0; round < 300; ++round) {
    std::string key;
    size_t length = random() % 12;  // beyond 8 characters only 8 count
    for (size_t i = 0; i < length; ++i) key.push_back(static_cast<char>(' ' + random() % 95));
    std::string salt = {kAlphabet[random() % 64], kAlphabet[random() % 64]};
    std::string expected = systems(key, salt);
    ASSERT_EQ(expected.size(), 13u) << "the system refused salt " << salt;
    EXPECT_EQ(ours(key, salt), expected) << '"' << key << "\" " << salt;
  }
}

TEST(DesTraditionalCrypt, EveryAlphabetCharacterInEitherSaltPosition) {
  for (int i = 0; i < 64; ++i) {
    std::string first = {kAlphabet[i], 'x'};
    std::string second = {'x', kAlphabet[i]};
    EXPECT_EQ(ours("password", first), systems("password", first));
    EXPECT_EQ(ours("password", second), systems("password", second));
  }
}

TEST(DesTraditionalCrypt, OnlySevenBitsOfTheFirstEightCharactersCount) {
  EXPECT_EQ(ours("abcdefgh", "ab"), ours("abcdefghXYZ", "ab"));
  EXPECT_EQ(ours("\xE1\xE2", "ab"), ours("ab", "ab"));
  EXPECT_EQ(ours("\xE1\xE2", "ab"), systems("\xE1\xE2", "ab"));
  EXPECT_NE(ours("abcdefg", "ab"), ours("abcdefgh", "ab"));
}

// Salts the system refuses, with the alphabet salt whose values the mapping
// gives them (see descrypt.h).
struct MappedSalt {
  const char *salt;
  const char *equivalent;
};

TEST(DesTraditionalCrypt, SaltsOutsideTheAlphabetAreMappedStably) {
  const MappedSalt cases[] = {
      {" 1", "m1"}, {"%8", "r8"}, {"  ", "mm"}, {"-5", "z5"}, {":x", "3x"}, {"[@", "U9"},
  };
  for (const MappedSalt &c : cases) {
    SCOPED_TRACE(c.salt);
    EXPECT_EQ(systems("12345678", c.salt), "") << "the system accepted it";
    std::string result = ours("12345678", c.salt);
    ASSERT_EQ(result.size(), 13u);
    EXPECT_EQ(result.substr(0, 2), c.salt);
    EXPECT_EQ(result.find_first_not_of(kAlphabet, 2), std::string::npos);
    EXPECT_EQ(ours("12345678", c.salt), result);
    EXPECT_EQ(result.substr(2), systems("12345678", c.equivalent).substr(2));
  }
}

TEST(DesTraditionalCrypt, NumberPrintedAsKeyAndSalt) {
  // The password file's key derivation: a number printed with "%8d" is both
  // the key and, through its first two characters, the salt.
  char number[16];
  std::snprintf(number, sizeof number, "%8d", 123456);
  std::string result = ours(number, number);
  EXPECT_EQ(result.substr(0, 2), "  ");
  EXPECT_EQ(result.substr(2), systems(number, "mm").substr(2));
}

TEST(DesTraditionalCrypt, SaltOfFewerThanTwoCharactersIsRefused) {
  char out[DES_CRYPT_SIZE] = "unchanged";
  EXPECT_EQ(desTraditionalCrypt("key", "a", out), RC_BAD_PARAMETER);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(desTraditionalCrypt("key", "", out), RC_BAD_PARAMETER);
}

}  // namespace
