/*
 * Checks a line-record reader and writer against real files in a scratch directory, comparing
 * bytes on disk rather than trusting what the classes report. The fixture's raw helpers use plain
 * stdio, so a fault in the reader cannot hide one in the writer. Reader tests cover how records
 * are cut, how names are trimmed and how input faults are reported. Writer tests contrast two
 * modes: Replace puts each record into the target at once, while ReplaceWhole leaves the target
 * alone until Commit. The last test sends numbers through both classes.
 */
#include "driver/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/fatal_input_error.h"

namespace driver {
namespace {

// Each test works in a fresh directory of its own, removed afterwards.
class TextFileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, so it needs a writable string; dir_ takes the finished name
  // only once the directory exists.
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/stepfit_text_file_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Binary mode and an explicit size let CR, LF and NUL bytes reach the file unchanged. A failed
  // assertion here leaves only this helper, not the calling test.
  void WriteRaw(const std::string& name, const std::string& bytes) const {
    std::FILE* file = std::fopen(Path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  // A file that cannot be opened yields a marker text, so a comparison tells it from an empty
  // file.
  std::string ReadRaw(const std::string& name) const {
    std::FILE* file = std::fopen(Path(name).c_str(), "rb");
    if (file == nullptr) return "<missing>";
    std::string text;
    // An int keeps EOF distinct from every byte value, 0xFF included.
    int c = 0;
    while ((c = std::fgetc(file)) != EOF) text += static_cast<char>(c);
    std::fclose(file);
    return text;
  }
  bool Exists(const std::string& name) const {
    struct stat status {};
    return stat(Path(name).c_str(), &status) == 0;
  }
  // Stops at the first status other than Ok, so the end of the file and a read error look alike
  // here. Each view is copied into a string before the next call reassigns it.
  static std::vector<std::string> AllRecords(TextFileReader& reader) {
    std::vector<std::string> records;
    std::string_view record;
    while (reader.NextRecord(record) == ReadStatus::Ok) records.emplace_back(record);
    return records;
  }

  std::string dir_;
};

TEST_F(TextFileTest, ReaderStripsLineEndsAndCutsLongLines) {
  // The 300 characters past the limit must vanish: if they came back as a record of their own,
  // there would be seven records instead of six.
  const std::string longLine(kMaxRecordLength + 300, 'x');
  WriteRaw("in.dat", "dos line\r\n\nunix line\n" + longLine + "\nafter long\nlast without end");
  TextFileReader reader;
  ASSERT_TRUE(reader.Open(Path("in.dat")));
  const std::vector<std::string> records = AllRecords(reader);
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0], "dos line");
  EXPECT_EQ(records[1], "");
  EXPECT_EQ(records[2], "unix line");
  EXPECT_EQ(records[3], std::string(kMaxRecordLength, 'x'));
  EXPECT_EQ(records[4], "after long");
  EXPECT_EQ(records[5], "last without end");
  // The read that met the end of the file does not advance the number.
  EXPECT_EQ(reader.RecordNumber(), 6);
}

// A stray NUL byte is part of its record; the record after it is still delivered whole.
TEST_F(TextFileTest, ReaderKeepsTheLineAfterANulByte) {
  // The length 18 is spelled out because a plain C string would end at the first NUL: 12 bytes for
  // the first line with its newline, 6 for the second. In the third line the NUL lies beyond the
  // cut, so skipping the excess must run on to the newline.
  WriteRaw("in.dat", std::string("  1.0\0  2.0\n  3.0\n", 18) + std::string(kMaxRecordLength + 5, 'y') +
                         '\0' + "z\n  4.0\n");
  TextFileReader reader;
  ASSERT_TRUE(reader.Open(Path("in.dat")));
  const std::vector<std::string> records = AllRecords(reader);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], std::string("  1.0\0  2.0", 11));
  EXPECT_EQ(records[1], "  3.0");
  EXPECT_EQ(records[2], std::string(kMaxRecordLength, 'y'));
  EXPECT_EQ(records[3], "  4.0");
}

TEST_F(TextFileTest, ReaderNames) {
  WriteRaw("pattern.dat", "title\n");
  TextFileReader reader;
  EXPECT_FALSE(reader.Open(""));
  EXPECT_FALSE(reader.Open("      "));
  EXPECT_FALSE(reader.Open(Path("absent.dat")));
  EXPECT_FALSE(reader.Open(dir_));  // a directory is not a readable file
  EXPECT_FALSE(reader.IsOpen());
  ASSERT_TRUE(reader.Open(Path("pattern.dat") + "     "));  // an A80 reply's trailing blanks
  EXPECT_EQ(reader.SourceName(), Path("pattern.dat"));
  EXPECT_EQ(AllRecords(reader), std::vector<std::string>{"title"});
}

TEST_F(TextFileTest, OpenOrFailOnAMissingFileIsFatal) {
  TextFileReader reader;
  try {
    // The added blanks are trimmed before the name is reported, since the expected text has none.
    reader.OpenOrFail(Path("VORN.PRM;1") + "   ");
    FAIL() << "no error";
  } catch (const FatalInputError& error) {
    EXPECT_EQ(error.fault(), InputFault::MissingFile);
    EXPECT_EQ(error.report(), "**** Input error: file not found: " + Path("VORN.PRM;1") + " ****");
  }
}

TEST_F(TextFileTest, ReadErrorsNameTheFileAndRecord) {
  // Under 2I3 the second line splits into " 25" and "  x": the first field is a valid 25, the
  // second fails, hence columns 4-6.
  WriteRaw("job.inp", "title\n 25  x\n");
  TextFileReader reader;
  reader.OpenOrFail(Path("job.inp"));
  static const RecordLayout kTitle("A");
  static const RecordLayout kCounts("2I3");
  std::array<char, 80> title{};
  int a = 0, b = 0;
  // Uses up record 1, so the failing read below is reported as record 2.
  ReadRecordsOrFail(reader, kTitle, {title});
  try {
    ReadRecordsOrFail(reader, kCounts, {a, b});
    FAIL() << "no error";
  } catch (const FatalInputError& error) {
    EXPECT_EQ(error.fault(), InputFault::UnreadableField);
    EXPECT_NE(error.report().find("job.inp"), std::string::npos) << error.report();
    EXPECT_NE(error.report().find("record 2, columns 4-6"), std::string::npos) << error.report();
  }
  EXPECT_THROW(ReadRecordsOrFail(reader, kCounts, {a, b}), FatalInputError);  // end of file
}

TEST_F(TextFileTest, ReplaceWritesEveryRecordAtOnceAndReplacesAnOldFile) {
  // Longer than the new text, so any old bytes left in place would show up in the comparison.
  WriteRaw("VORN.out;1", "old listing that is much longer than the new one\n");
  TextFileWriter writer;
  ASSERT_TRUE(writer.Open(Path("VORN.out;1"), TextFileWriter::Mode::Replace));
  writer.PutRecord("     LEAST-SQUARES RESULTS: GOF =      1.234");
  writer.PutRecord("");
  EXPECT_EQ(ReadRaw("VORN.out;1"), "     LEAST-SQUARES RESULTS: GOF =      1.234\n\n");  // still open
  writer.Close();
  EXPECT_EQ(ReadRaw("VORN.out;1"), "     LEAST-SQUARES RESULTS: GOF =      1.234\n\n");
}

TEST_F(TextFileTest, ReplaceReportsARecordThatCouldNotBeWritten) {
  // A listing whose name leads to a full device: every write fails with ENOSPC.
  ASSERT_EQ(symlink("/dev/full", Path("VORN.out;1").c_str()), 0);
  TextFileWriter writer;
  ASSERT_TRUE(writer.Open(Path("VORN.out;1"), TextFileWriter::Mode::Replace));
  EXPECT_FALSE(writer.HasFailed());
  writer.PutRecord("     LEAST-SQUARES RESULTS: GOF =      1.234");
  EXPECT_TRUE(writer.HasFailed());
  // A file that takes its records has not failed.
  ASSERT_TRUE(writer.Open(Path("VORN.pks"), TextFileWriter::Mode::Replace));
  writer.PutRecord("   2-theta");
  // The same writer was opened again without a Close, and the failure from the full device must
  // not carry over.
  EXPECT_FALSE(writer.HasFailed());
}

TEST_F(TextFileTest, ReplaceKeepsEveryRecordWhenTheProcessDiesWithoutClosing) {
  const std::string path = Path("VORN.pks");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves only through _exit, so it never returns into the test framework or removes
  // the directory its parent still needs. Status 3 marks a failed open.
  if (child == 0) {
    TextFileWriter writer;
    if (!writer.Open(path, TextFileWriter::Mode::Replace)) _exit(3);
    writer.PutRecord("row 1");
    writer.PutRecord("row 2");
    _exit(0);  // no destructors, no stdio flush at exit
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadRaw("VORN.pks"), "row 1\nrow 2\n");
}

TEST_F(TextFileTest, ReplaceWholeShowsTheNewFileOnlyAfterCommit) {
  WriteRaw("VORN.PRM;1", "old\n");
  TextFileWriter writer;
  ASSERT_TRUE(writer.Open(Path("VORN.PRM;1"), TextFileWriter::Mode::ReplaceWhole));
  writer.PutRecord("new 1");
  writer.PutRecord("new 2");
  // Until Commit the new records sit in a neighbour named with ".part", and a reader of the target
  // still sees the old content.
  EXPECT_EQ(ReadRaw("VORN.PRM;1"), "old\n");
  EXPECT_TRUE(Exists("VORN.PRM;1.part"));
  EXPECT_TRUE(writer.Commit());
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(ReadRaw("VORN.PRM;1"), "new 1\nnew 2\n");
  EXPECT_FALSE(Exists("VORN.PRM;1.part"));
}

TEST_F(TextFileTest, ReplaceWholeClosedWithoutCommitLeavesTheOldFile) {
  WriteRaw("VORN.INP;1", "old\n");
  {
    // The inner scope makes the destructor run before the checks; without a Commit it must discard
    // the ".part" file.
    TextFileWriter writer;
    ASSERT_TRUE(writer.Open(Path("VORN.INP;1"), TextFileWriter::Mode::ReplaceWhole));
    writer.PutRecord("half-written");
  }  // unwinding, e.g. a fatal input error
  EXPECT_EQ(ReadRaw("VORN.INP;1"), "old\n");
  EXPECT_FALSE(Exists("VORN.INP;1.part"));
}

TEST_F(TextFileTest, WriterNamesThatCannotBeCreated) {
  TextFileWriter writer;
  EXPECT_FALSE(writer.Open("   ", TextFileWriter::Mode::Replace));
  EXPECT_FALSE(writer.Open(Path("no-such-dir/file"), TextFileWriter::Mode::Replace));
  // With no file open after the two failed calls, there is nothing to commit.
  EXPECT_FALSE(writer.Commit());
  EXPECT_THROW(writer.OpenOrFail(Path("no-such-dir/file"), TextFileWriter::Mode::ReplaceWhole),
               FatalInputError);
  ASSERT_TRUE(writer.Open(Path("named.txt") + "  ", TextFileWriter::Mode::Replace));
  writer.PutRecord("x");
  writer.Close();
  EXPECT_EQ(ReadRaw("named.txt"), "x\n");
}

TEST_F(TextFileTest, WrittenRecordsReadBackThroughTheirLayouts) {
  static const RecordLayout kIntensities("10F8.1");
  // A decimal point present in the field overrides the 0 of F8.0, so "100.5" reads as 100.5.
  static const RecordLayout kIntensitiesIn("10F8.0");
  std::vector<float> written;
  // Steps of 0.5 from 100.0 to 112.0 are exact both in a float and with one decimal, which permits
  // the exact comparison at the end.
  for (int i = 0; i < 25; ++i) written.push_back(100.0f + 0.5f * static_cast<float>(i));
  {
    TextFileWriter writer;
    ASSERT_TRUE(writer.Open(Path("VORN.INP;1"), TextFileWriter::Mode::ReplaceWhole));
    std::vector<RecordValue> values(written.begin(), written.end());
    WriteRecords(writer, kIntensities, std::span<const RecordValue>(values));
    ASSERT_TRUE(writer.Commit());
  }
  TextFileReader reader;
  reader.OpenOrFail(Path("VORN.INP;1"));
  // The -1 filler matches no written value, so an element the read skipped would be noticed.
  std::vector<float> read(25, -1.0f);
  // The targets refer to the elements of read, which must therefore not be resized before the
  // records are read.
  std::vector<RecordTarget> targets(read.begin(), read.end());
  ReadRecordsOrFail(reader, kIntensitiesIn, std::span<const RecordTarget>(targets));
  EXPECT_EQ(read, written);
  // Ten values fit a record, so 25 take three: 10, 10 and 5.
  EXPECT_EQ(reader.RecordNumber(), 3);
}

}  // namespace
}  // namespace driver
