// Which processes wait for the verdict of their running check, and the
// signature file that decides it for the maker's check.
#include "scanserver/sigcheck/PendingVerdict.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;

// Covers the eight combinations of kind, uid 0 or 501, and signature or none. Each Time Machine
// uid comes with both signature values, to show that the signature does not matter there; each
// maker signature value comes with both uids, to show the same of the uid.
TEST(PendingVerdict, OnlyRootsTimeMachineProcessesAndProgramsWithASignatureWait) {
  struct Case {
    SignatureCheckKind kind;
    std::uint32_t uid;
    bool signatureBeside;
    int verdict;
  };
  constexpr int pending = 2;
  const Case cases[] = {
      {SignatureCheckKind::timeMachine, 0, false, pending},
      {SignatureCheckKind::timeMachine, 0, true, pending},
      {SignatureCheckKind::timeMachine, 501, false, 0},
      {SignatureCheckKind::timeMachine, 501, true, 0},
      {SignatureCheckKind::maker, 0, true, pending},
      {SignatureCheckKind::maker, 501, true, pending},
      {SignatureCheckKind::maker, 0, false, 0},
      {SignatureCheckKind::maker, 501, false, 0},
  };
  // One loop checks the whole table, so the message carries the inputs to tell which row failed.
  for (const Case& c : cases)
    EXPECT_EQ(verdictWhileChecking(c.kind, c.uid, c.signatureBeside), c.verdict)
        << "time machine " << (c.kind == SignatureCheckKind::timeMachine) << ", uid " << c.uid << ", signature "
        << c.signatureBeside;
}

// Goes through nothing, a folder and a regular file under one name, so the folder has to be
// removed before the file can be written.
TEST(PendingVerdict, ASignatureBesideIsARegularFileNamedAfterTheExecutable) {
  testkit::SandboxRoot root;
  const fs::path program = root.path() / "program";
  std::ofstream(program) << "code";
  EXPECT_FALSE(hasSignatureBeside(program.string()));
  fs::create_directory(program.string() + ".qsig");  // a folder signs nothing
  EXPECT_FALSE(hasSignatureBeside(program.string()));
  fs::remove(program.string() + ".qsig");
  std::ofstream(program.string() + ".qsig") << "signature";
  EXPECT_TRUE(hasSignatureBeside(program.string()));
  // The signature of "program" still exists here and must not count for another name.
  EXPECT_FALSE(hasSignatureBeside((root.path() / "missing").string()));
}

}  // namespace
