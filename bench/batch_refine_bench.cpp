// A batch of refinements: 1000 small jobs (60 points, one peak, symmetric), each in its own
// directory, refined by one `stepfit --refine DIR ...` process against one `stepfit --refine`
// process per job. Both time whole processes, start-up included, with the console output sent to
// /dev/null; the directories are made once, before the timing, in the scratch directory of
// bench/scratch_directory.h (a tmpfs unless STEPFIT_BENCH_DIR names another place). Each
// iteration is one batch; --benchmark_repetitions sets how many.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/scratch_directory.h"
#include "profile/asymmetry_rules.h"
#include "profile/evaluate_profile.h"
#include "refine/job_file.h"

#ifndef STEPFIT_BINARY
#error "STEPFIT_BINARY must name the stepfit binary"
#endif

extern char** environ;

namespace {

constexpr int kJobCount = 1000;
constexpr int kPointCount = 60;

// One peak on a sloping background, started a little away from its true values; no noise, so
// every job converges in a few cycles.
std::unique_ptr<refine::JobDescription> MakeSmallJob() {
  auto job = std::make_unique<refine::JobDescription>();
  job->title.fill(' ');
  job->pointCount = kPointCount;
  job->profileParameterCount = 6;
  job->parameterCount = 6;
  job->firstTwoThetaDeg = 30.0f;
  job->twoThetaStepDeg = 0.01;
  job->lastTwoThetaDeg = 30.0f + static_cast<float>(kPointCount - 1) * 0.01f;

  profile::ParameterVector truth{};
  truth[1] = 80.0f;
  truth[2] = 75.0f;
  truth[3] = 0.08f;
  truth[4] = 0.4f;
  truth[5] = 2000.0f;
  truth[6] = 30.3f;
  const profile::ProfileSettings settings = refine::ProfileSettingsOf(refine::HeaderOf(*job));
  auto rules = std::make_unique<profile::AsymmetryRules>();
  profile::DerivativeVector derivatives{};
  for (int i = 1; i <= kPointCount; ++i) {
    const float t = job->firstTwoThetaDeg + static_cast<float>(i - 1) * settings.twoThetaStepDeg;
    const double exact = profile::EvaluateProfile(truth, t, derivatives, settings, *rules);
    job->intensity[i] = static_cast<float>(std::round(exact * 10.0) / 10.0);
  }
  job->parameters = truth;
  job->parameters[3] = 0.09f;
  job->parameters[6] += 0.004f;
  for (auto& record : job->flagRecords) record.fill('1');
  return job;
}

// kJobCount directories d0001 ... holding the same job, made once for the whole program.
class JobDirectories {
 public:
  JobDirectories() {
    root_ = bench::MakeScratchDirectory("stepfit-batch-bench");
    if (root_.empty()) std::abort();
    const auto job = MakeSmallJob();
    const std::filesystem::path previous = std::filesystem::current_path();
    char name[16];
    for (int k = 1; k <= kJobCount; ++k) {
      std::snprintf(name, sizeof name, "d%04d", k);
      names_.emplace_back(name);
      std::filesystem::create_directory(root_ / name);
      std::filesystem::current_path(root_ / name);
      refine::WriteJobFile(*job);
    }
    std::filesystem::current_path(previous);
  }
  ~JobDirectories() { std::filesystem::remove_all(root_); }

  const std::filesystem::path& root() const { return root_; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::filesystem::path root_;
  std::vector<std::string> names_;
};

const JobDirectories& Jobs() {
  static const JobDirectories jobs;
  return jobs;
}

// Runs stepfit with the arguments in the directory, output to /dev/null; its exit status.
int RunStepfit(const std::vector<std::string>& arguments, const std::filesystem::path& directory) {
  std::vector<char*> argv;
  std::string program = STEPFIT_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void BM_1000JobsInOneProcess(benchmark::State& state) {
  const JobDirectories& jobs = Jobs();
  std::vector<std::string> arguments = {"--refine"};
  arguments.insert(arguments.end(), jobs.names().begin(), jobs.names().end());
  for (auto _ : state) {
    if (RunStepfit(arguments, jobs.root()) != 0) state.SkipWithError("stepfit --refine DIR ... failed");
  }
  state.counters["jobs"] = kJobCount;
}

void BM_1000JobsInOneProcessEach(benchmark::State& state) {
  const JobDirectories& jobs = Jobs();
  for (auto _ : state) {
    for (const std::string& name : jobs.names()) {
      if (RunStepfit({"--refine"}, jobs.root() / name) != 0) {
        state.SkipWithError("stepfit --refine failed");
        break;
      }
    }
  }
  state.counters["jobs"] = kJobCount;
}

BENCHMARK(BM_1000JobsInOneProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_1000JobsInOneProcessEach)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
