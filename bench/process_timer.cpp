// Times whole processes: runs each command RUNS times, the commands taking turns so that they share
// the machine's load, with standard input, output and error on /dev/null, and prints the median
// wall time of each with its quartiles and extremes, and the ratio of each median to the first.
//   process_timer RUNS NAME1 [-C DIR] -- CMD1 ARGS... [--- NAME2 [-C DIR] -- CMD2 ARGS...]...
// -C runs that command in DIR.
// A command that fails (nonzero exit or a signal) stops the timing with a message naming it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string name;
  const char* directory = nullptr;  // working directory, nullptr: the timer's own
  std::vector<char*> argv;          // ends with nullptr
  std::vector<double> millis;
};

double NowMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

bool ParseCommands(int argc, char** argv, std::vector<Command>& commands) {
  int i = 2;
  while (i < argc) {
    Command command;
    command.name = argv[i++];
    if (i + 1 < argc && std::strcmp(argv[i], "-C") == 0) {
      command.directory = argv[i + 1];
      i += 2;
    }
    if (i >= argc || std::strcmp(argv[i], "--") != 0) return false;
    ++i;
    while (i < argc && std::strcmp(argv[i], "---") != 0) command.argv.push_back(argv[i++]);
    if (i < argc) ++i;
    if (command.argv.empty()) return false;
    command.argv.push_back(nullptr);
    commands.push_back(std::move(command));
  }
  return !commands.empty();
}

// One run; the wall time in ms, or a negative value when the command failed.
double TimeOneRun(Command& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (command.directory != nullptr) posix_spawn_file_actions_addchdir_np(&actions, command.directory);
  const double start = NowMillis();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, command.argv[0], &actions, nullptr, command.argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1.0;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1.0;
  const double elapsed = NowMillis() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1.0;
}

double Quantile(std::vector<double> sorted, double q) {
  const double position = q * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(position);
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  const double fraction = position - static_cast<double>(below);
  return sorted[below] + fraction * (sorted[above] - sorted[below]);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Command> commands;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 0;
  if (runs < 1 || !ParseCommands(argc, argv, commands)) {
    std::fprintf(
        stderr, "usage: %s RUNS NAME [-C DIR] -- COMMAND ARGS... [--- NAME [-C DIR] -- COMMAND ARGS...]...\n",
        argv[0]);
    return 2;
  }
  for (int run = 0; run < runs; ++run) {
    for (Command& command : commands) {
      const double millis = TimeOneRun(command);
      if (millis < 0.0) {
        std::fprintf(stderr, "%s: the command failed (run %d)\n", command.name.c_str(), run + 1);
        return 1;
      }
      command.millis.push_back(millis);
    }
  }

  std::printf("%-28s %9s %9s %9s %9s %9s %7s\n", "command", "median_ms", "q1_ms", "q3_ms", "min_ms", "max_ms",
              "ratio");
  double firstMedian = 0.0;
  for (Command& command : commands) {
    std::sort(command.millis.begin(), command.millis.end());
    const double median = Quantile(command.millis, 0.5);
    if (firstMedian == 0.0) firstMedian = median;
    std::printf("%-28s %9.3f %9.3f %9.3f %9.3f %9.3f %7.2f\n", command.name.c_str(), median,
                Quantile(command.millis, 0.25), Quantile(command.millis, 0.75), command.millis.front(),
                command.millis.back(), median / firstMedian);
  }
  return 0;
}
