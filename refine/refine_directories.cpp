#include "refine/refine_directories.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "records/directory_lock.h"
#include "records/fatal_input_error.h"
#include "records/record_layout.h"
#include "refine/run_refinement.h"

namespace refine {
namespace {

using records::RecordLayout;

// The working directory the command started in, held open so that every relative name is taken
// from it and the process can return there after each job.
class StartingDirectory {
 public:
  StartingDirectory() : descriptor_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (descriptor_ < 0) {
      throw records::FatalInputError(records::InputFault::MissingFile, "the working directory",
                                     std::strerror(errno));
    }
  }
  ~StartingDirectory() { close(descriptor_); }
  StartingDirectory(const StartingDirectory&) = delete;
  StartingDirectory& operator=(const StartingDirectory&) = delete;

  void Return() const {
    if (fchdir(descriptor_) != 0) {
      throw records::FatalInputError(records::InputFault::MissingFile, "the working directory",
                                     "cannot be entered again");
    }
  }

 private:
  int descriptor_;
};

void WriteSummary(records::Console& console, std::string_view directory, const RefinementSummary& summary,
                  std::string_view outcome) {
  static const RecordLayout kWithGof(R"(1X,A,"  GOF:",F10.2,"  cycles:",I2,"  ",A)");
  static const RecordLayout kWithoutGof(R"(1X,A,"  GOF:         -  cycles:",I2,"  ",A)");
  if (summary.cycleCount > 0) {
    console.Write(kWithGof, {directory, summary.gof, summary.cycleCount, outcome});
  } else {
    console.Write(kWithoutGof, {directory, summary.cycleCount, outcome});
  }
}

// Refines the job of one directory; returns true when it was refined. A run that diverged (a
// shift or esd not finite) has written its files but counts as not refined.
bool RefineOneDirectory(RefinementEngine& engine, const std::string& directory,
                        const StartingDirectory& start, records::Console& console) {
  RefinementSummary summary;  // of this directory's run alone: none of the one before
  if (chdir(directory.c_str()) != 0) {
    const std::string fault = std::string("cannot enter the directory: ") + std::strerror(errno);
    WriteSummary(console, directory, summary, fault);
    return false;
  }
  std::string fault;
  records::DirectoryLock lock;  // held while the job of this directory is refined
  records::TakeDirectoryLockInTurn(lock, ".", directory);
  try {
    RunRefinement(engine, console, summary);
    if (summary.Diverged()) fault = std::string("diverged: ") + DescribeDivergence(summary).data();
  } catch (const records::FatalInputError& error) {
    fault = error.report();
  }
  lock.Release();
  start.Return();
  const bool refined = fault.empty();
  WriteSummary(console, directory, summary,
               refined ? std::string_view(DescribeStop(summary.stopReason)) : std::string_view(fault));
  return refined;
}

}  // namespace

int RefineDirectories(RefinementEngine& engine, std::span<const std::string> directories,
                      records::Console& console) {
  const StartingDirectory start;
  int faultCount = 0;
  for (const std::string& directory : directories) {
    if (!RefineOneDirectory(engine, directory, start, console)) ++faultCount;
  }
  return faultCount;
}

}  // namespace refine
