// Helpers of the locale tests: a fixture that lets a test set the locale
// environment and change the process locale, and puts both back.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nls.h"

// Whether the C library can load the locale.
inline bool localeAvailable(const char *name) {
  locale_t handle = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (handle == static_cast<locale_t>(nullptr)) return false;
  freelocale(handle);
  return true;
}

#define SKIP_WITHOUT_LOCALE(name)                                                              \
  do {                                                                                        \
    if (!localeAvailable(name))                                                               \
      GTEST_SKIP() << "locale " << (name) << " is not installed (scripts/locales generates it)"; \
  } while (0)

// Sets the process locale (in a test body or a SetUp); skips when missing.
#define USE_LOCALE(name)                                                                       \
  do {                                                                                        \
    if (std::setlocale(LC_ALL, name) == nullptr)                                              \
      GTEST_SKIP() << "locale " << (name) << " is not installed (scripts/locales generates it)"; \
  } while (0)

// Saves the locale variables and the locale object; clears the variables so
// that LANG alone decides; restores everything and the "C" locale after.
class LocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : variables()) {
      const char *value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    savedNls_ = nls;
  }

  void TearDown() override {
    psNlsTerm();
    nls = savedNls_;
    for (auto &[name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::setlocale(LC_ALL, "C");
  }

 private:
  static std::vector<const char *> variables() {
    return {"LANG",        "LC_ALL",     "LC_CTYPE",     "LC_NUMERIC",     "LC_TIME",
            "LC_COLLATE",  "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",       "LC_NAME",
            "LC_ADDRESS",  "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  NlsInfoObject savedNls_{};
};

// Lets a test set the locale's number separators (NUMBERFORMAT 1 to start
// with) and puts them and the time separator back afterwards.
class SeparatorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedThousands_ = nls.thousandsSep;
    savedDecimal_ = nls.decimalSep;
    savedTime_ = nls.timeSep;
    use(',', '.');
  }
  void TearDown() override {
    nls.thousandsSep = savedThousands_;
    nls.decimalSep = savedDecimal_;
    nls.timeSep = savedTime_;
  }
  static void use(char thousands, char decimal) {
    nls.thousandsSep = thousands;
    nls.decimalSep = decimal;
  }

 private:
  char savedThousands_ = ',';
  char savedDecimal_ = '.';
  char savedTime_ = ':';
};
