// The plotting library, with the X11, cairo and font libraries it brings, is loaded only when a plot
// is made: stepfit --help and stepfit --refine map none of it (nor a shared C++ runtime in the
// default build), while a session loads it at its first plot. What the program loads is read from
// the dynamic loader's own trace (LD_DEBUG=libs, on standard error).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "tests/driver/session_fixture.h"
#include "tests/support/run_stepfit.h"

namespace {

// The sanitizer build keeps the shared C++ runtime; the default build links it in.
constexpr bool kStaticCxxRuntime = STEPFIT_STATIC_CXX_RUNTIME;

constexpr std::array<std::string_view, 8> kPlottingStack = {
    "libcpgplot", "libgiza", "libX11", "libxcb", "libcairo", "libfontconfig", "libfreetype", "libpng"};

// The files whose initialisers the loader ran, from its trace.
std::vector<std::string> LoadedFiles(std::string_view loaderTrace) {
  constexpr std::string_view kInitMarker = "calling init: ";
  std::vector<std::string> files;
  for (const std::string& line : sessiontest::Lines(loaderTrace)) {
    const std::size_t at = line.find(kInitMarker);
    if (at != std::string::npos) files.push_back(line.substr(at + kInitMarker.size()));
  }
  return files;
}

std::vector<std::string> PlottingFiles(const std::vector<std::string>& files) {
  std::vector<std::string> plotting;
  for (const std::string& file : files) {
    for (std::string_view name : kPlottingStack) {
      if (file.find(name) != std::string::npos) plotting.push_back(file);
    }
  }
  return plotting;
}

bool LoadsSharedCxxRuntime(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    if (file.find("libstdc++") != std::string::npos) return true;
  }
  return false;
}

support::LaunchOptions TracedLaunch(std::vector<std::string> arguments) {
  support::LaunchOptions options;
  options.arguments = std::move(arguments);
  options.environment = {"LD_DEBUG=libs"};
  return options;
}

// A session that fits one region of two peaks and exits at the next region choice; it leaves its
// job file in the session directory.
support::StepfitRun RunPlottingSession(const support::StepfitSession& session) {
  session.WriteFile("pattern.dat", sessiontest::KorbetFileWithEsds(sessiontest::OverlappingPair()));
  session.WriteFile("picks.txt", sessiontest::CursorScript(sessiontest::OverlappingPairPicksThenExit()));
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  for (const char* reply : {"n", "2", "n", "n", "n", "n"}) replies.emplace_back(reply);
  return session.Run(sessiontest::JoinReplies(replies), TracedLaunch({"--cursor", "picks.txt"}));
}

TEST(PlottingLibraryLoad, OnlyASessionThatPlotsLoadsThePlottingStack) {
  support::StepfitSession session;
  const support::StepfitRun plotting = RunPlottingSession(session);
  ASSERT_EQ(plotting.exitStatus, 0) << plotting.Describe() << plotting.transcript;
  const std::vector<std::string> sessionFiles = LoadedFiles(plotting.errors);
  EXPECT_FALSE(PlottingFiles(sessionFiles).empty()) << "the trace shows no plotting library";

  const support::StepfitRun refine = session.Run("", TracedLaunch({"--refine"}));
  ASSERT_EQ(refine.exitStatus, 0) << refine.Describe() << refine.errors;
  const support::StepfitRun help = session.Run("", TracedLaunch({"--help"}));
  ASSERT_EQ(help.exitStatus, 0) << help.Describe() << help.errors;

  for (const support::StepfitRun* run : {&refine, &help}) {
    const std::vector<std::string> files = LoadedFiles(run->errors);
    EXPECT_FALSE(files.empty()) << "no loader trace";
    EXPECT_EQ(PlottingFiles(files), std::vector<std::string>{});
    EXPECT_EQ(LoadsSharedCxxRuntime(files), !kStaticCxxRuntime);
  }
}

}  // namespace
