#pragma once
// A test with its own ini file in a temporary directory and a scripted
// operator; the configuration in force before is put back afterwards.

#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "core/config.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace tavo::test {

class IniFixture : public ::testing::Test {
 protected:
  IniFixture() : saved_(Conf()) {}
  ~IniFixture() override { SetConf(saved_); }

  // Writes the ini file and makes it the configuration's (data directory: the
  // temporary directory).
  void UseIni(std::string_view text) {
    Configuration c;
    c.iniFileName = dir_.Write("Tavo.ini", text);
    c.dataDir = dir_.path() + "/";
    SetConf(c);
  }

  Configuration saved_;
  TempDir dir_;
  std::shared_ptr<ScriptedOperator> op_ = std::make_shared<ScriptedOperator>();
  ScopedOperator scoped_{op_};
};

}  // namespace tavo::test
