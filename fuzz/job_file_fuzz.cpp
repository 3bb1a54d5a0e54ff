// Fuzz target of the engine's job-file reader and the engine behind it: the input is written as
// "VORN.INP;1" and a whole refinement run is made on it. A job that cannot be read is a fatal
// input error naming the job file, after which no parameter file is left; a job that is read
// leaves a parameter file that reads back with the job's counts, however far the fit diverged.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "fuzz/fuzz_scratch.h"
#include "records/fatal_input_error.h"
#include "records/text_file.h"
#include "refine/parameter_file.h"
#include "refine/run_refinement.h"

namespace {

constexpr const char* kTargetName = "job_file_fuzz";

bool FileHoldsAsterisks(const char* name) {
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  int character = 0;
  while ((character = std::fgetc(file)) != EOF && character != '*') {
  }
  std::fclose(file);
  return character == '*';
}

bool FileExists(const char* name) {
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto engine = std::make_unique<refine::RefinementEngine>();
  static refine::ParameterFileContents contents;
  fuzz::EnterScratchDirectory();
  std::remove(refine::kParameterFileName);
  fuzz::WriteScratchFile(refine::kJobFileName, fuzz::AsText(data, size));
  fuzz::QuietConsole console("");
  try {
    refine::RunRefinement(*engine, console.console());
  } catch (const records::FatalInputError& error) {
    fuzz::Check(error.report().find(refine::kJobFileName) != std::string::npos, kTargetName,
                "fatal report does not name the job file");
    fuzz::Check(!FileExists(refine::kParameterFileName), kTargetName, "parameter file left by a refused job");
    return 0;
  }
  const refine::JobHeader& header = engine->job.header;
  fuzz::Check(!FileHoldsAsterisks(refine::kParameterFileName), kTargetName, "parameter file holds asterisks");
  try {
    refine::ReadParameterFile(header.parameterCount, header.fitPointCount, contents);
  } catch (const records::FatalInputError&) {
    fuzz::Check(false, kTargetName, "parameter file of a job that was read does not read back");
  }
  return 0;
}
