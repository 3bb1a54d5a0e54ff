/*
 * Checks the yes-or-no answer and the report line for files that lost records, with entries filled
 * in by hand in place of real failed writes.
 */
#include "records/lost_records.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace records {
namespace {

LostRecords::FileLosses Losses(const std::string& name, int count) {
  LostRecords::FileLosses entry;
  // Copies the characters alone, so the name must fit the entry's array.
  std::copy(name.begin(), name.end(), entry.name.begin());
  entry.recordCount = count;
  return entry;
}

TEST(LostRecordsTest, ReportNamesTheFileAndCountsItsRecords) {
  LostRecords lost;
  const TextFileWriter tookEveryRecord;
  NoteLostRecords(lost, tookEveryRecord);  // a file that lost nothing is not noted
  EXPECT_FALSE(AnyRecordsLost(lost));
  lost.files[0] = Losses("VORN.out;1", 19);
  lost.files[1] = Losses("VORN.pks", 1);
  lost.fileCount = 2;
  EXPECT_TRUE(AnyRecordsLost(lost));
  std::array<char, 160> text{};
  // The returned length bounds the text, which keeps the unused rest of the buffer out of the
  // comparison.
  EXPECT_EQ(std::string(text.data(), LostRecordsReport(lost, 0, text)),
            "**** 19 records could not be written to VORN.out;1 and are missing from it ****");
  EXPECT_EQ(std::string(text.data(), LostRecordsReport(lost, 1, text)),
            "**** 1 record could not be written to VORN.pks and is missing from it ****");
}

}  // namespace
}  // namespace records
