#include "records/text_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "records/fatal_input_error.h"
#include "records/temporary_files.h"

namespace records {
namespace {

// Each test works in a fresh directory of its own, removed afterwards.
class TextFileTest : public ::testing::Test {
 protected:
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
  void WriteRaw(const std::string& name, const std::string& bytes) const {
    std::FILE* file = std::fopen(Path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  std::string ReadRaw(const std::string& name) const {
    std::FILE* file = std::fopen(Path(name).c_str(), "rb");
    if (file == nullptr) return "<missing>";
    std::string text;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF) text += static_cast<char>(c);
    std::fclose(file);
    return text;
  }
  bool IsRegularFile(const std::string& name) const {
    struct stat status {};
    return lstat(Path(name).c_str(), &status) == 0 && S_ISREG(status.st_mode);
  }
  // Every name in the directory, "." and ".." left out.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(dir_.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    return names;
  }
  int CountNamesStartingWith(const std::string& prefix) const {
    int count = 0;
    for (const std::string& name : Names()) count += name.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }
  static std::vector<std::string> AllRecords(TextFileReader& reader) {
    std::vector<std::string> records;
    std::string_view record;
    while (reader.NextRecord(record) == ReadStatus::Ok) records.emplace_back(record);
    return records;
  }

  std::string dir_;
};

// A file-size limit on the test process, as `ulimit -f` sets it, with SIGXFSZ ignored so that a
// write beyond it fails with EFBIG: a real failed write, partial where a record crosses the limit.
// Raising the limit again is the disk that frees space.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    Set(bytes);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previousHandler_);
  }
  void Set(rlim_t bytes) {
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  void Lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = SIG_DFL;
};

TEST_F(TextFileTest, ReaderStripsLineEndsAndCutsLongLines) {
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
  EXPECT_EQ(reader.RecordNumber(), 6);
}

// A stray NUL byte is part of its record; the record after it is still delivered whole.
TEST_F(TextFileTest, ReaderKeepsTheLineAfterANulByte) {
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

// What is not a regular file is refused at the open, as a missing file is, and at once: a named
// pipe without a writer, an endless device, a directory. The alarm turns a hang into a failure.
TEST_F(TextFileTest, ReaderRefusesWhatIsNotARegularFileWithoutWaiting) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", Path("zeros").c_str()), 0);
  alarm(10);
  for (const std::string& name : {Path("pipe"), std::string("/dev/zero"), Path("zeros"), dir_}) {
    TextFileReader reader;
    EXPECT_FALSE(reader.Open(name)) << name;
    EXPECT_FALSE(reader.IsOpen());
  }
  alarm(0);
}

// A line of mebibytes keeps its leading columns, and the line after it follows: the length ends
// neither the stream nor the next record. Two such lines: a 1 followed by blanks, and NUL bytes
// ended by "\r\n".
TEST_F(TextFileTest, ALineOfAnyLengthKeepsItsFirstColumnsAndTheNextLineFollows) {
  constexpr std::size_t kMebibyte = std::size_t{1} << 20;
  const std::string longLines[] = {"1" + std::string(kMebibyte + 1, ' '),
                                   std::string(3 * kMebibyte, '\0') + "\r"};
  for (const std::string& longLine : longLines) {
    WriteRaw("long.dat", longLine + "\nnext\n");
    std::FILE* file = std::fopen(Path("long.dat").c_str(), "r");
    ASSERT_NE(file, nullptr);
    std::array<char, kMaxRecordLength + 2> line{};
    std::size_t length = 0;
    ASSERT_TRUE(ReadTextLine(file, line, length));
    EXPECT_EQ(std::string(line.data(), length), longLine.substr(0, kMaxRecordLength));
    ASSERT_TRUE(ReadTextLine(file, line, length));
    EXPECT_EQ(std::string(line.data(), length), "next");
    EXPECT_FALSE(ReadTextLine(file, line, length));
    std::fclose(file);
  }
}

TEST_F(TextFileTest, OpenOrFailOnAMissingFileIsFatal) {
  TextFileReader reader;
  try {
    reader.OpenOrFail(Path("VORN.PRM;1") + "   ");
    FAIL() << "no error";
  } catch (const FatalInputError& error) {
    EXPECT_EQ(error.fault(), InputFault::MissingFile);
    EXPECT_EQ(error.report(), "**** Input error: file not found: " + Path("VORN.PRM;1") + " ****");
  }
}

TEST_F(TextFileTest, ReadErrorsNameTheFileAndRecord) {
  WriteRaw("job.inp", "title\n 25  x\n");
  TextFileReader reader;
  reader.OpenOrFail(Path("job.inp"));
  static const RecordLayout kTitle("A");
  static const RecordLayout kCounts("2I3");
  std::array<char, 80> title{};
  int a = 0, b = 0;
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
  // A listing that may not grow at all: every write fails with EFBIG.
  TextFileWriter writer;
  ASSERT_TRUE(writer.Open(Path("VORN.out;1"), TextFileWriter::Mode::Replace));
  EXPECT_FALSE(writer.HasFailed());
  {
    const FileSizeLimit noRoom(0);
    writer.PutRecord("     LEAST-SQUARES RESULTS: GOF =      1.234");
  }
  EXPECT_TRUE(writer.HasFailed());
  EXPECT_EQ(writer.ErrorNumber(), EFBIG);
  EXPECT_EQ(writer.LostRecordCount(), 1);
  // A file that takes its records has not failed.
  ASSERT_TRUE(writer.Open(Path("VORN.pks"), TextFileWriter::Mode::Replace));
  writer.PutRecord("   2-theta");
  EXPECT_FALSE(writer.HasFailed());
  EXPECT_EQ(writer.LostRecordCount(), 0);
}

// The disk fills in the middle of a record and frees space later: the file keeps whole records
// only, each later record starts on its own line, and every record not written is counted; the
// same when the records form one group, whose single write the limit cuts short.
TEST_F(TextFileTest, ReplaceKeepsWholeRecordsOnlyWhenAWriteFailsPartWay) {
  for (const bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "one group" : "record by record");
    TextFileWriter writer;
    ASSERT_TRUE(writer.Open(Path("VORN.out;1"), TextFileWriter::Mode::Replace));
    {
      // Room for "run 1 line 1\n" (13 bytes) and the first 7 bytes of the next record.
      const FileSizeLimit limit(20);
      std::optional<RecordGroup> group;
      if (grouped) group.emplace(writer);
      writer.PutRecord("run 1 line 1");
      writer.PutRecord("run 1 line 2");  // crosses the limit: 7 bytes taken, then EFBIG
      writer.PutRecord("run 1 line 3");  // nothing taken
      writer.PutRecord("");              // a record that fits before the limit is written whole
    }
    writer.PutRecord("run 2 line 1");
    writer.Close();
    EXPECT_EQ(ReadRaw("VORN.out;1"), "run 1 line 1\n\nrun 2 line 1\n");
    EXPECT_EQ(writer.LostRecordCount(), 2);
    EXPECT_TRUE(writer.HasFailed());
  }
}

// Write calls the process has made so far, or -1 where the system does not count them or the
// count holds writes of others (the AddressSanitizer's runtime probes memory through a pipe).
long WriteCallCount() {
#if defined(__SANITIZE_ADDRESS__)
  return -1;
#else
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) return -1;
  long count = -1;
  char line[128];
  while (std::fgets(line, sizeof line, io) != nullptr) {
    if (std::sscanf(line, "syscw: %ld", &count) == 1) break;
  }
  std::fclose(io);
  return count;
#endif
}

// A group reaches the file only when it ends, in one write call; one larger than the buffer in
// one call per buffer, its records whole and in order. Write statements inside it join it.
TEST_F(TextFileTest, ReplaceWritesAGroupInOneCallWhenItEnds) {
  const bool callsCounted = WriteCallCount() >= 0;
  static const RecordLayout kRow("3F10.5");
  TextFileWriter writer;
  ASSERT_TRUE(writer.Open(Path("VORN.pks"), TextFileWriter::Mode::Replace));
  std::string expected =
      "   1.50000   2.00000  -0.25000\n"
      "   3.00000   2.00000  -0.25000\n"
      "   4.50000   2.00000  -0.25000\n";
  long callsBefore = WriteCallCount();
  {
    const RecordGroup group(writer);
    for (int row = 1; row <= 3; ++row) WriteRecords(writer, kRow, {row * 1.5, 2.0, -0.25});
    EXPECT_EQ(ReadRaw("VORN.pks"), "");
  }
  if (callsCounted) {
    EXPECT_EQ(WriteCallCount() - callsBefore, 1);
  }
  EXPECT_EQ(ReadRaw("VORN.pks"), expected);

  const std::string record(99, 'r');  // 100 bytes with its line end: 41 of them outgrow the buffer
  callsBefore = WriteCallCount();
  {
    const RecordGroup group(writer);
    for (int i = 0; i < 100; ++i) writer.PutRecord(record);
  }
  if (callsCounted) {
    EXPECT_EQ(WriteCallCount() - callsBefore, 3);
  }
  writer.Close();
  for (int i = 0; i < 100; ++i) expected += record + "\n";
  EXPECT_EQ(ReadRaw("VORN.pks"), expected);
  EXPECT_EQ(writer.LostRecordCount(), 0);
}

// An ending signal that arrives while a group is gathered waits for the group: the program ends
// with the group's records whole in the file, not with half of them or none.
TEST_F(TextFileTest, AnEndingSignalWaitsForTheGroupBeingWritten) {
  const std::string path = Path("VORN.out;1");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGTERM, SIG_DFL);
    TextFileWriter writer;
    if (!writer.Open(path, TextFileWriter::Mode::Replace)) _exit(3);
    {
      const RecordGroup group(writer);
      writer.PutRecord("run 1 line 1");
      raise(SIGTERM);
      writer.PutRecord("run 1 line 2");
    }
    _exit(4);  // not reached: the signal ends the program when the group ends
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(ReadRaw("VORN.out;1"), "run 1 line 1\nrun 1 line 2\n");
}

// Runs in a child process with a private mount namespace: a listing on a tmpfs of two pages fills
// the disk in the middle of a record, then the disk frees space. Returns 0 when the listing holds
// exactly its whole records, kCannotMount where no tmpfs can be mounted (not root), else a code
// of what went wrong.
constexpr int kCannotMount = 77;
int FillAndFreeASmallDisk(const std::string& directory) {
  const std::string disk = directory + "/disk";
  if (mkdir(disk.c_str(), 0755) != 0) return 1;
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8k") != 0) {
    return kCannotMount;
  }
  const std::string record(99, 'r');  // 100 bytes with its line end: 40 whole records in a page
  TextFileWriter writer;
  if (!writer.Open(disk + "/VORN.out;1", TextFileWriter::Mode::Replace)) return 2;
  writer.PutRecord(record);  // the listing's page
  // The filler takes every page left.
  std::FILE* filler = std::fopen((disk + "/filler").c_str(), "w");
  if (filler == nullptr) return 3;
  const std::string page(4096, 'f');
  while (std::fwrite(page.data(), 1, page.size(), filler) == page.size() && std::fflush(filler) == 0) {
  }
  std::fclose(filler);
  for (int i = 2; i <= 45; ++i) writer.PutRecord(record);  // 41 crosses the page: 96 bytes taken
  if (writer.ErrorNumber() != ENOSPC || writer.LostRecordCount() != 5) return 4;
  if (unlink((disk + "/filler").c_str()) != 0) return 5;  // the disk frees space
  for (int i = 46; i <= 50; ++i) writer.PutRecord("after " + std::to_string(i));
  writer.Close();
  std::string expected;
  for (int i = 1; i <= 40; ++i) expected += record + "\n";
  for (int i = 46; i <= 50; ++i) expected += "after " + std::to_string(i) + "\n";
  std::FILE* listing = std::fopen((disk + "/VORN.out;1").c_str(), "rb");
  if (listing == nullptr) return 6;
  std::string actual;
  for (int c = 0; (c = std::fgetc(listing)) != EOF;) actual += static_cast<char>(c);
  std::fclose(listing);
  return actual == expected && writer.LostRecordCount() == 5 ? 0 : 7;
}

TEST_F(TextFileTest, AFullDiskThatFreesSpaceAgainLeavesWholeRecordsOnly) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(FillAndFreeASmallDisk(dir_));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotMount)
    GTEST_SKIP() << "no private tmpfs can be mounted here (needs root)";
  // 4: the failure was not ENOSPC with five lost records; 7: the listing's bytes are not whole records.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A planted link, at the name or at a temporary name the program once used, is replaced or left
// alone; the file it points to keeps its bytes in both modes.
TEST_F(TextFileTest, LinksAtTheNameOrAtOldTemporaryNamesAreNeverFollowed) {
  const std::string kVictimBytes = "someone else's file\n";
  for (const TextFileWriter::Mode mode :
       {TextFileWriter::Mode::Replace, TextFileWriter::Mode::ReplaceWhole}) {
    SCOPED_TRACE(mode == TextFileWriter::Mode::Replace ? "Replace" : "ReplaceWhole");
    WriteRaw("victim", kVictimBytes);
    ASSERT_EQ(symlink(Path("victim").c_str(), Path("VORN.out;1").c_str()), 0);
    ASSERT_EQ(symlink(Path("victim").c_str(), Path("VORN.out;1.part").c_str()), 0);
    TextFileWriter writer;
    ASSERT_TRUE(writer.Open(Path("VORN.out;1"), mode));
    writer.PutRecord("new record");
    if (mode == TextFileWriter::Mode::ReplaceWhole) {
      ASSERT_TRUE(writer.Commit());
    } else {
      writer.Close();
    }
    EXPECT_EQ(ReadRaw("victim"), kVictimBytes);
    EXPECT_TRUE(IsRegularFile("VORN.out;1"));
    EXPECT_EQ(ReadRaw("VORN.out;1"), "new record\n");
    EXPECT_EQ(Names().size(), 3u);  // the victim, the new file, the untouched old link
    ASSERT_EQ(unlink(Path("VORN.out;1").c_str()), 0);
    ASSERT_EQ(unlink(Path("VORN.out;1.part").c_str()), 0);
  }
}

// A file that cannot be created or put in place is reported with the file and the system's reason.
TEST_F(TextFileTest, WriteFaultsNameTheFileAndTheReason) {
  ASSERT_EQ(mkdir(Path("VORN.pks").c_str(), 0755), 0);
  struct Case {
    std::string name;
    TextFileWriter::Mode mode;
    std::string report;
  };
  const std::vector<Case> cases = {
      {Path("VORN.pks"), TextFileWriter::Mode::Replace,
       "**** Output error: " + Path("VORN.pks") + " cannot be created: Is a directory ****"},
      {Path("VORN.pks"), TextFileWriter::Mode::ReplaceWhole,
       "**** Output error: " + Path("VORN.pks") + " cannot be written: Is a directory ****"},
      {Path("absent/VORN.out;1"), TextFileWriter::Mode::Replace,
       "**** Output error: " + Path("absent/VORN.out;1") +
           " cannot be created: No such file or directory ****"},
  };
  for (const Case& c : cases) {
    TextFileWriter writer;
    try {
      writer.OpenOrFail(c.name, c.mode);
      writer.PutRecord("x");
      writer.CommitOrFail();
      ADD_FAILURE() << "no error for " << c.name;
    } catch (const FatalInputError& error) {
      EXPECT_EQ(error.fault(), InputFault::UnwritableFile);
      EXPECT_EQ(error.report(), c.report);
    }
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"VORN.pks"});  // no temporary left behind
}

TEST_F(TextFileTest, ReplaceWholeThatCannotBeWrittenKeepsTheOldFile) {
  WriteRaw("VORN.PRM;1", "earlier results\n");
  TextFileWriter writer;
  ASSERT_TRUE(writer.Open(Path("VORN.PRM;1"), TextFileWriter::Mode::ReplaceWhole));
  {
    const FileSizeLimit limit(100);
    for (int i = 0; i < 20; ++i) writer.PutRecord("    0.12345678E+01    0.00000000E+00");
    try {
      writer.CommitOrFail();
      ADD_FAILURE() << "no error";
    } catch (const FatalInputError& error) {
      EXPECT_EQ(error.report(),
                "**** Output error: " + Path("VORN.PRM;1") + " cannot be written: File too large ****");
    }
  }
  EXPECT_EQ(ReadRaw("VORN.PRM;1"), "earlier results\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"VORN.PRM;1"});
}

// Two files put in place together: when either outgrows a file-size limit, neither is renamed,
// no temporary is left, and the earlier pair stays; when both are whole, both are new.
TEST_F(TextFileTest, APairIsPutInPlaceOnlyWhenBothFilesAreWhole) {
  const std::string kLongRecord(60, '9');  // two of them outgrow the limit
  for (const int failing : {0, 1, 2}) {    // 0: neither
    SCOPED_TRACE(failing);
    WriteRaw("VORN.PRM;1", "earlier results\n");
    WriteRaw("VORN.LST;1", "earlier listing\n");
    TextFileWriter parameters;
    TextFileWriter listing;
    ASSERT_TRUE(parameters.Open(Path("VORN.PRM;1"), TextFileWriter::Mode::ReplaceWhole));
    ASSERT_TRUE(listing.Open(Path("VORN.LST;1"), TextFileWriter::Mode::ReplaceWhole));
    const FileSizeLimit limit(100);
    for (int i = 0; i < 2; ++i) {
      parameters.PutRecord(failing == 1 ? kLongRecord : "new results");
      listing.PutRecord(failing == 2 ? kLongRecord : "new listing");
    }
    std::string report;
    try {
      CommitPairOrFail(parameters, listing);
    } catch (const FatalInputError& error) {
      report = error.report();
    }
    std::vector<std::string> names = Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"VORN.LST;1", "VORN.PRM;1"}));
    if (failing == 0) {
      EXPECT_EQ(report, "");
      EXPECT_EQ(ReadRaw("VORN.PRM;1"), "new results\nnew results\n");
      EXPECT_EQ(ReadRaw("VORN.LST;1"), "new listing\nnew listing\n");
      continue;
    }
    const std::string failed = failing == 1 ? "VORN.PRM;1" : "VORN.LST;1";
    EXPECT_EQ(report, "**** Output error: " + Path(failed) + " cannot be written: File too large ****");
    EXPECT_EQ(ReadRaw("VORN.PRM;1"), "earlier results\n");
    EXPECT_EQ(ReadRaw("VORN.LST;1"), "earlier listing\n");
  }
}

// The handler of an ending signal removes the temporaries being written, whatever their names.
TEST_F(TextFileTest, AnEndingSignalRemovesTheTemporariesBeingWritten) {
  WriteRaw("VORN.PRM;1", "earlier results\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction ending {};
    ending.sa_handler = [](int) {
      RemoveListedTemporaries();
      _exit(0);
    };
    sigaction(SIGTERM, &ending, nullptr);
    TextFileWriter parameters;
    TextFileWriter listing;
    if (!parameters.Open(Path("VORN.PRM;1"), TextFileWriter::Mode::ReplaceWhole) ||
        !listing.Open(Path("VORN.LST;1"), TextFileWriter::Mode::ReplaceWhole)) {
      _exit(3);
    }
    parameters.PutRecord("half of the new results");
    raise(SIGTERM);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"VORN.PRM;1"});
  EXPECT_EQ(ReadRaw("VORN.PRM;1"), "earlier results\n");
}

TEST_F(TextFileTest, ReplaceKeepsEveryRecordWhenTheProcessDiesWithoutClosing) {
  const std::string path = Path("VORN.pks");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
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
  EXPECT_EQ(ReadRaw("VORN.PRM;1"), "old\n");
  EXPECT_EQ(CountNamesStartingWith("VORN.PRM;1.part-"), 1);  // the temporary beside it
  EXPECT_TRUE(writer.Commit());
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(ReadRaw("VORN.PRM;1"), "new 1\nnew 2\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"VORN.PRM;1"});
}

TEST_F(TextFileTest, ReplaceWholeClosedWithoutCommitLeavesTheOldFile) {
  WriteRaw("VORN.INP;1", "old\n");
  {
    TextFileWriter writer;
    ASSERT_TRUE(writer.Open(Path("VORN.INP;1"), TextFileWriter::Mode::ReplaceWhole));
    writer.PutRecord("half-written");
  }  // unwinding, e.g. a fatal input error
  EXPECT_EQ(ReadRaw("VORN.INP;1"), "old\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"VORN.INP;1"});
}

TEST_F(TextFileTest, WriterNamesThatCannotBeCreated) {
  TextFileWriter writer;
  EXPECT_FALSE(writer.Open("   ", TextFileWriter::Mode::Replace));
  EXPECT_FALSE(writer.Open(Path("no-such-dir/file"), TextFileWriter::Mode::Replace));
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
  static const RecordLayout kIntensitiesIn("10F8.0");
  std::vector<float> written;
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
  std::vector<float> read(25, -1.0f);
  std::vector<RecordTarget> targets(read.begin(), read.end());
  ReadRecordsOrFail(reader, kIntensitiesIn, std::span<const RecordTarget>(targets));
  EXPECT_EQ(read, written);
  EXPECT_EQ(reader.RecordNumber(), 3);
}

}  // namespace
}  // namespace records
