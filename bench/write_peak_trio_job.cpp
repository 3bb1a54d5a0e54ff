// Writes the benchmark job of bench/peak_trio_job.h as "VORN.INP;1" into the working directory, for
// whole-process runs of stepfit --refine. Argument: "symmetric" (the default) or "asymmetric".
#include <cstdio>
#include <cstring>

#include "bench/peak_trio_job.h"

int main(int argc, char** argv) {
  const bool asymmetric = argc > 1 && std::strcmp(argv[1], "asymmetric") == 0;
  if (argc > 1 && !asymmetric && std::strcmp(argv[1], "symmetric") != 0) {
    std::fprintf(stderr, "usage: %s [symmetric|asymmetric]\n", argv[0]);
    return 2;
  }
  refine::WriteJobFile(*bench::MakePeakTrioJob(asymmetric));
  return 0;
}
