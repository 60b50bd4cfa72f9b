// The platform layer as the modules rely on it: the file stream's errors and
// short reads, threads, formatting and the description of errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Clock.h"
#include "Errors.h"
#include "FileStream.h"
#include "Format.h"
#include "Heap.h"
#include "Threads.h"

namespace {

namespace fs = std::filesystem;

// Returns the kind of the exception the constructor throws and passes its text out through
// message. When the open succeeds, message stays as the caller set it.
plat::ErrorKind OpenErrorKind(const fs::path& path, std::string* message) {
  try {
    plat::TFileStream stream(path.string().c_str());
  } catch (const plat::Exception& error) {
    *message = error.Message();
    return error.Kind();
  }
  // Reached only when the file opened. General differs from the FileOpen the caller expects, so an
  // unexpected success fails the test.
  return plat::ErrorKind::General;
}

TEST(FileStream, MissingFileAndDirectoryCannotBeOpened) {
  const fs::path folder = fs::temp_directory_path() / "tagbench-platform";
  // Makes data.bin itself a directory, so the second case names a path that exists but is no file.
  fs::create_directories(folder / "data.bin");
  const std::pair<fs::path, std::string> cases[] = {
      {folder / "missing.bin", "missing.bin"},
      {folder / "data.bin", "data.bin"},
  };
  for (const auto& [path, name] : cases) {
    std::string message;
    EXPECT_EQ(OpenErrorKind(path, &message), plat::ErrorKind::FileOpen) << name;
    EXPECT_EQ(message, "Cannot open file " + path.string());
  }
  fs::remove_all(folder);
}

TEST(FileStream, SizeAndAReadThatStopsAtTheEnd) {
  const fs::path path = fs::temp_directory_path() / "tagbench-read.bin";
  // The temporary ofstream is flushed and closed at the end of this statement, before the file is
  // read. Binary mode keeps the line end at two bytes on Windows too: 6 + 2 + 3 = 11.
  std::ofstream(path, std::ios::binary) << "<body>\r\n<p>";
  {
    // The inner scope ends the stream's life before the file is removed; Windows can refuse to
    // delete an open file.
    plat::TFileStream stream(path.string().c_str());
    EXPECT_EQ(stream.Size(), 11u);
    // The zeros behind the 11 bytes read terminate the text for the std::string comparison.
    char buffer[32] = {};
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 11u);
    EXPECT_EQ(std::string(buffer), "<body>\r\n<p>");
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0u);
  }
  fs::remove(path);
}

uint32_t Increment(void* parameter) {
  ++*static_cast<int*>(parameter);
  return 0;
}

TEST(Threads, StartWaitClose) {
  int value = 0;
  plat::ThreadHandle thread = plat::StartThread(Increment, &value);
  // ASSERT rather than EXPECT: a null handle must not reach the calls below.
  ASSERT_NE(thread, nullptr);
  plat::SetTimeCriticalPriority(thread);
  plat::WaitForThread(thread);
  plat::CloseThread(thread);
  // The plain int is read only after the wait, so the thread's increment cannot race with it.
  EXPECT_EQ(value, 1);
}

TEST(Clock, MonotonicWithPositiveFrequency) {
  EXPECT_GT(plat::PerformanceFrequency(), 0);
  const int64_t first = plat::PerformanceCounter();
  // Two readings within one tick may be equal, hence LE.
  EXPECT_LE(first, plat::PerformanceCounter());
}

TEST(Format, PercentSAndPercentD) {
  EXPECT_EQ(plat::Format("%s = %d", "<a>", -12), "<a> = -12");
  EXPECT_EQ(plat::Format("Duplicita v tagu %s", "<p>"), "Duplicita v tagu <p>");
  EXPECT_EQ(plat::Format("%d", 0), "0");
}

TEST(Errors, DescriptionNamesKindAndMessage) {
  EXPECT_EQ(
      plat::DescribeError(plat::Exception(plat::ErrorKind::FileOpen, "Cannot open file data.bin")),
      "File open error: Cannot open file data.bin");
  EXPECT_EQ(plat::DescribeError(plat::Exception(plat::ErrorKind::OutOfMemory, "Out of memory")),
            "Out of memory error: Out of memory");
  EXPECT_EQ(plat::DescribeError(plat::Exception(plat::ErrorKind::General, "Duplicita v tagu <p>")),
            "Error: Duplicita v tagu <p>");
}

TEST(Heap, ZeroSizeGivesABlockAndFailureRaisesOutOfMemory) {
  void* block = plat::GetMem(0);
  EXPECT_NE(block, nullptr);
  plat::FreeMem(block);
  try {
    // Half the largest size_t, 2^63 - 1 with 64 bits, is more than an address space can provide.
    plat::GetMem(static_cast<std::size_t>(-1) / 2);
    FAIL() << "an impossible allocation succeeded";
  } catch (const plat::Exception& error) {
    EXPECT_EQ(error.Kind(), plat::ErrorKind::OutOfMemory);
    EXPECT_EQ(error.Message(), "Out of memory");
  }
}

}  // namespace
