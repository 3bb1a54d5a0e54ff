// The harness itself, driven with small system programs in place of stepfit.
#include "tests/support/run_stepfit.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace support {
namespace {

// Has /bin/sh run the script as its -c argument, so a test can state the child's behaviour in one
// line.
LaunchOptions Shell(std::string script) {
  LaunchOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", std::move(script)};
  return options;
}

TEST(RunStepfit, PipesRepliesAndCollectsBothOutputs) {
  StepfitSession session;
  const StepfitRun run = session.Run(Replies({"1", "", "a b"}), Shell("cat; echo oops >&2; exit 3"));
  EXPECT_EQ(run.transcript, "1\n\na b\n");
  EXPECT_EQ(run.errors, "oops\n");
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_FALSE(run.timedOut);
}

TEST(RunStepfit, RunsInTheScratchDirectoryWithItsFixtures) {
  StepfitSession session;
  session.WriteFile("in.txt", "fixture\n");
  const StepfitRun run = session.Run("", Shell("pwd; cat in.txt; echo made > out.txt"));
  EXPECT_EQ(run.transcript, session.path() + "\nfixture\n");
  ASSERT_TRUE(session.HasFile("out.txt"));
  EXPECT_EQ(session.ReadFile("out.txt"), "made\n");
}

TEST(RunStepfit, EndOfInputReachesTheChild) {
  StepfitSession session;
  // read fails at the end of input: the loop ends instead of waiting for ever.
  const StepfitRun run = session.Run("x\n", Shell("while read line; do echo got $line; done; echo end"));
  EXPECT_EQ(run.transcript, "got x\nend\n");
  EXPECT_EQ(run.exitStatus, 0);
}

// ${HOME-unset}, without a colon, prints "unset" just when the variable is missing; an empty HOME
// would give "[]" and fail the test.
TEST(RunStepfit, SetsAndRemovesEnvironment) {
  StepfitSession session;
  LaunchOptions options = Shell("echo \"[$STEPFIT_A][${HOME-unset}]\"");
  options.environment = {"STEPFIT_A=one"};
  options.unsetEnvironment = {"HOME"};
  EXPECT_EQ(session.Run("", options).transcript, "[one][unset]\n");
}

TEST(RunStepfit, KillsAHangingRunAndFailsTheTest) {
  StepfitSession session;
  // exec replaces the shell with sleep, so the SIGKILL sent to the child's process id ends sleep
  // itself and leaves no orphan behind.
  LaunchOptions options = Shell("echo started; exec sleep 60");
  options.timeoutSeconds = 1;
  StepfitRun run;
  // The macro catches the failure Run reports and passes when it contains this text, so the
  // expected kill does not fail this test.
  EXPECT_NONFATAL_FAILURE(run = session.Run("", options), "killed after the timeout");
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(run.exitStatus, kNotExited);
  EXPECT_EQ(run.transcript, "started\n");
}

TEST(RunStepfit, KillsARunawayWriter) {
  StepfitSession session;
  LaunchOptions options;
  options.program = "/usr/bin/yes";
  options.outputLimitBytes = 1 << 20;
  StepfitRun run;
  EXPECT_NONFATAL_FAILURE(run = session.Run("", options), "output limit");
  EXPECT_TRUE(run.outputLimitHit);
  // yes writes to standard output alone, so more than 1 MiB has been collected when the limit
  // strikes; the check asks for over half of that.
  EXPECT_GT(run.transcript.size(), std::size_t{1} << 19);
}

TEST(RunStepfit, ChildThatIgnoresItsInputDoesNotBreakTheHarness) {
  StepfitSession session;
  // One MiB is more than a pipe holds by default, so the child exits with replies still unsent and
  // the harness has to cope with the broken pipe.
  const std::string manyReplies(1 << 20, '\n');
  const StepfitRun run = session.Run(manyReplies, Shell("exit 0"));
  EXPECT_EQ(run.exitStatus, 0);
}

TEST(TranscriptThrough, CutsAfterTheChosenOccurrence) {
  EXPECT_EQ(TranscriptThrough("ab:x ab:y", "ab:"), "ab:");
  EXPECT_EQ(TranscriptThrough("ab:x ab:y", "ab:", 2), "ab:x ab:");
  EXPECT_EQ(TranscriptThrough("ab:x", "zz"), "ab:x");
}

}  // namespace
}  // namespace support
