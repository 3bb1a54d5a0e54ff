/*
 * Checks that the text files a session leaves behind are complete, by comparing record counts and
 * record widths with what the files' own headers, or the caller's peak count, call for. Failures
 * are recorded without ending the test, so one session can report several damaged files. The
 * listing and peak table checks return how many blocks or rows they saw, for the caller to
 * compare. The exchange files are checked together, because the length of the parameter file
 * follows from the job header and the point listing.
 */
#include "tests/hardening/session_files.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/driver/session_fixture.h"

namespace hardening {
namespace {

constexpr std::size_t kPeakTableHeaderRecords = 8;
constexpr std::size_t kPeakRowColumns = 77;
constexpr std::size_t kParameterFieldWidth = 15;
constexpr std::size_t kParameterFieldsPerRecord = 8;
constexpr std::size_t kPointListingColumns = 23;
constexpr int kValuesPerJobRecord = 10;
constexpr int kJobFlagRecords = 4;
constexpr int kFixedListingRecords = 7;  // GOF, heads, empty record, four profile parameters

// Columns count from 1. A record too short to reach the field gives 0, and so does a field of
// blanks or asterisks, since atoi finds no digits.
int Field(const std::string& record, std::size_t firstColumn, std::size_t width) {
  if (record.size() < firstColumn) return 0;
  return std::atoi(record.substr(firstColumn - 1, width).c_str());
}

struct JobCounts {
  int pointCount = 0;
  int parameterCount = 0;
};

// Checks the job file's record count against its header; returns its counts.
JobCounts ExpectJobWhole(const std::string& job) {
  const std::vector<std::string> lines = TextLines(job);
  JobCounts counts;
  // An ASSERT macro cannot be used in a function that returns a value, hence the recorded failure
  // and the return of zero counts.
  if (lines.size() < 2) {
    ADD_FAILURE() << "job file without its header";
    return counts;
  }
  counts.pointCount = Field(lines[1], 1, 3);
  counts.parameterCount = Field(lines[1], 13, 3);
  const int esdFlag = Field(lines[1], 49, 1);
  // Rounds up, as the last record may be partly filled: 999 points take 100 records. A flag of 1
  // doubles them below, so with 40 parameters the job has 2 + 200 + 40 + 4 = 246 records.
  const int valueRecords = (counts.pointCount + kValuesPerJobRecord - 1) / kValuesPerJobRecord;
  const std::size_t expected =
      2 + static_cast<std::size_t>(valueRecords * (1 + esdFlag) + counts.parameterCount + kJobFlagRecords);
  EXPECT_EQ(lines.size(), expected) << "job file is not whole";
  return counts;
}

int ExpectPointListingWhole(const std::string& listing) {
  const std::vector<std::string> lines = TextLines(listing);
  for (const std::string& line : lines) EXPECT_EQ(line.size(), kPointListingColumns) << line;
  return static_cast<int>(lines.size());
}

std::size_t ExpectParameterFileWhole(const std::string& parameters) {
  const std::vector<std::string> lines = TextLines(parameters);
  std::size_t fields = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t width = lines[i].size();
    EXPECT_EQ(width % kParameterFieldWidth, 0u) << "record " << i + 1 << " of the parameter file";
    // Only the last record may hold fewer than eight fields.
    if (i + 1 < lines.size()) {
      EXPECT_EQ(width, kParameterFieldWidth * kParameterFieldsPerRecord);
    }
    fields += width / kParameterFieldWidth;
  }
  return fields;
}

}  // namespace

std::vector<std::string> TextLines(const std::string& text) { return sessiontest::Lines(text); }

// An empty listing passes with a result of 0, so the caller must compare the count.
int ExpectListingBlocksWhole(const std::string& listing, int peakCount, bool cutAllowed) {
  const std::vector<sessiontest::ResultBlock> blocks = sessiontest::ParseListing(listing);
  // With 18 peaks a block has 7 + 36 = 43 records. The SAM and Distance records of an asymmetric
  // run are not counted here.
  const std::size_t whole = static_cast<std::size_t>(kFixedListingRecords + 2 * peakCount);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const bool last = b + 1 == blocks.size();
    if (last && cutAllowed) {
      EXPECT_LE(blocks[b].records.size(), whole) << "block " << b + 1;
    } else {
      EXPECT_EQ(blocks[b].records.size(), whole) << "block " << b + 1;
    }
  }
  return static_cast<int>(blocks.size());
}

int ExpectPeakTableWhole(const std::string& peakTable) {
  const std::vector<std::string> lines = TextLines(peakTable);
  EXPECT_GE(lines.size(), kPeakTableHeaderRecords) << "peak table without its header";
  // Without this return the unsigned subtraction below would wrap.
  if (lines.size() < kPeakTableHeaderRecords) return 0;
  for (std::size_t i = kPeakTableHeaderRecords; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), kPeakRowColumns) << "row " << i - kPeakTableHeaderRecords + 1;
  }
  return static_cast<int>(lines.size() - kPeakTableHeaderRecords);
}

void ExpectExchangeFilesWholeOrAbsent(const support::StepfitSession& session) {
  JobCounts job;
  if (session.HasFile("VORN.INP;1")) job = ExpectJobWhole(session.ReadFile("VORN.INP;1"));
  // Tells an absent point listing from an empty one, which gives 0.
  int points = -1;
  if (session.HasFile("VORN.LST;1")) points = ExpectPointListingWhole(session.ReadFile("VORN.LST;1"));
  if (session.HasFile("VORN.PRM;1")) {
    const std::size_t fields = ExpectParameterFileWhole(session.ReadFile("VORN.PRM;1"));
    EXPECT_TRUE(session.HasFile("VORN.INP;1")) << "a parameter file without the job it came from";
    if (points >= 0) {
      // For 40 parameters and 999 points this is 120 + 1 + 999 = 1120 fields.
      EXPECT_EQ(fields, static_cast<std::size_t>(3 * job.parameterCount + 1 + points))
          << "parameter file is not whole";
    }
  }
  ExpectNoTemporaryFiles(session);
}

void ExpectNoTemporaryFiles(const support::StepfitSession& session) {
  if (DIR* directory = opendir(session.path().c_str())) {
    while (const dirent* entry = readdir(directory)) {
      EXPECT_EQ(std::string(entry->d_name).find(".part"), std::string::npos)
          << entry->d_name << " left behind";
    }
    closedir(directory);
  }
}

}  // namespace hardening
