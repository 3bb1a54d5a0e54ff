// The plotting library is loaded by the first plotting routine called, not at start, and a library
// that cannot be loaded is reported in one line.
#include "plot/pgplot_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace plot {
namespace {

std::string MappedFiles() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str();
}

TEST(PgplotLibrary, IsLoadedByTheFirstRoutineAndAMissingOneIsReportedInOneLine) {
  ASSERT_FALSE(pgplot::IsLoaded());
  EXPECT_EQ(MappedFiles().find("libcpgplot"), std::string::npos);

  std::string whyNot;
  EXPECT_FALSE(pgplot::LoadLibrary("libstepfit-no-such-plotting-library.so.0", whyNot));
  EXPECT_NE(whyNot.find("libstepfit-no-such-plotting-library.so.0"), std::string::npos) << whyNot;
  EXPECT_EQ(whyNot.find('\n'), std::string::npos) << whyNot;
  EXPECT_FALSE(pgplot::IsLoaded());

  const int device = pgplot::cpgbeg(0, "/null", 1, 1);
  EXPECT_GT(device, 0);
  pgplot::cpgask(0);
  pgplot::cpgend();
  EXPECT_TRUE(pgplot::IsLoaded());
  EXPECT_NE(MappedFiles().find("libcpgplot"), std::string::npos);
}

}  // namespace
}  // namespace plot
