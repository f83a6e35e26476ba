/*
 * Checks that the file source takes the first usable of several files, and that replacing the
 * process's source for a scope nests and unwinds. The table test writes each case's files into a
 * fresh directory and passes their paths in order of preference.
 */
#include "platform/system/MachineSerial.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/testkit/SandboxRoot.h"

namespace {

struct SerialCase {
  std::vector<std::pair<std::string, std::string>> files;  // name, content ("<absent>": no file)
  std::optional<std::string> expected;
};

TEST(MachineSerialTest, FirstUsableFileWins) {
  const std::vector<SerialCase> cases = {
      {{{"product", "C02XK1ABJG5H\n"}, {"board", "BOARD1"}, {"id", "abcdef"}}, "C02XK1ABJG5H"},
      {{{"product", "To Be Filled By O.E.M.\n"}, {"board", "  BOARD1  \n"}, {"id", "abc"}}, "BOARD1"},
      {{{"product", "<absent>"}, {"board", "Not Specified"}, {"id", "0123abcd\n"}}, "0123abcd"},
      {{{"product", "0000000"}, {"board", ""}, {"id", "<absent>"}}, std::nullopt},
      {{{"product", "<absent>"}, {"board", "<absent>"}, {"id", "<absent>"}}, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    testkit::TempDir dir;
    std::vector<std::string> paths;
    for (const auto& [name, content] : cases[i].files) {
      auto path = dir.path() / name;
      paths.push_back(path.string());
      // The path is listed even when no file is written, so the source has to pass over a missing
      // file and go on to the next.
      if (content != "<absent>") std::ofstream(path) << content;
    }
    platform::FileSerialNumberSource source(paths);
    EXPECT_EQ(source.serialNumber(), cases[i].expected) << "case " << i;
  }
}

TEST(MachineSerialTest, ScopedSourceReplacesAndRestores) {
  // The real answer depends on the machine and may be empty, so it is only compared with itself at
  // the end.
  auto before = platform::machineSerial();
  {
    platform::ScopedSerialNumberSource fixed(std::make_shared<platform::FixedSerialNumberSource>("W80123"));
    EXPECT_EQ(platform::machineSerial(), "W80123");
    {
      platform::ScopedSerialNumberSource none(
          std::make_shared<platform::FixedSerialNumberSource>(std::nullopt));
      EXPECT_FALSE(platform::machineSerial());
    }
    // The end of the inner scope brings back the outer fixed source, not the process's default.
    EXPECT_EQ(platform::serialNumberSource().serialNumber(), "W80123");
  }
  EXPECT_EQ(platform::machineSerial(), before);
}

}  // namespace
