// Shared fixture of the option tests: one option object of the backup
// client's kind and a helper that validates one option line.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nlmsg.h"
#include "nls.h"
#include "options.h"

class OptionTest : public ::testing::Test {
 protected:
  // The format options change the locale and the message layer's flags:
  // both are put back afterwards.
  void SetUp() override {
    savedNls_ = nls;
    savedMessages_ = *getNlsGlobalObjectHandle();
    obj_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj_, nullptr);
  }
  void TearDown() override {
    delete_optionObject(obj_);
    nls = savedNls_;
    *getNlsGlobalObjectHandle() = savedMessages_;
  }

  // Validates keyword with the value text; the keyword buffer afterwards
  // holds what the handler left in it (see lastToken()).
  int validate(const char *keyword, const std::string &value, int set = 1,
               uint8_t source = OPT_SOURCE_FILE) {
    std::memset(token_, 0, sizeof token_);
    std::strncpy(token_, keyword, sizeof token_ - 1);
    rest_ = value;
    return optValidateOption(obj_, rest_.data(), token_, 7, set, source);
  }

  // Validates with the file mode set to mode first.
  int validateIn(uint8_t mode, const char *keyword, const std::string &value, int set = 1) {
    EXPECT_EQ(optSetValidMode(obj_, mode), 0);
    return validate(keyword, value, set);
  }

  void setKind(cliType_t kind) { ASSERT_EQ(optSetClientType(obj_, kind), 0); }

  const char *lastToken() const { return token_; }
  uint8_t sourceOf(uint16_t id) const { return obj_->privateData->sources[id]; }
  clientOptions *options() const { return obj_->options; }
  const optionTableEntry *row(uint16_t id) const { return obj_->privateData->rowIndex[id]; }

  // The number in a row's field, read as the row's type.
  long long numberIn(uint16_t id) const {
    const optionTableEntry *entry = row(id);
    const char *field = reinterpret_cast<const char *>(options()) + entry->field;
    switch (entry->type) {
      case kvInt8Type: return *reinterpret_cast<const int8_t *>(field);
      case kvUint8Type: return *reinterpret_cast<const uint8_t *>(field);
      case kvInt16Type: return *reinterpret_cast<const int16_t *>(field);
      case kvUint16Type: return *reinterpret_cast<const uint16_t *>(field);
      case kvInt32Type: return *reinterpret_cast<const int32_t *>(field);
      case kvUint32Type: return *reinterpret_cast<const uint32_t *>(field);
      case kvBoolType: return *reinterpret_cast<const kvBool_t *>(field);
      case charType: return *field;
      default: ADD_FAILURE() << "row " << id << " holds no number"; return 0;
    }
  }

  // The text in a row's character field.
  std::string textIn(uint16_t id) const {
    const optionTableEntry *entry = row(id);
    const char *field = reinterpret_cast<const char *>(options()) + entry->field;
    if (entry->type == charPtrType) {
      const char *text = *reinterpret_cast<char *const *>(field);
      return text != nullptr ? text : "(none)";
    }
    return std::string(field, strnlen(field, static_cast<size_t>(entry->arraySize)));
  }

  optionObject *obj_ = nullptr;

 private:
  char token_[OPT_TOKEN_SIZE];
  std::string rest_;
  NlsInfoObject savedNls_;
  NlsGlobalObject savedMessages_;
};
