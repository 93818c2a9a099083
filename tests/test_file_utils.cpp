// Whole-file readers, the file writer and the line reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_util.h"
#include "utils/file_utils.h"

namespace {

// Binary mode and an explicit size let zero bytes and "\r\n" reach the disk unchanged, which the
// reader and carriage-return cases rely on.
std::string write_file(const std::string& leaf, const std::string& content) {
  std::string path = test_temp_path("." + leaf);
  FILE* f = fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  return path;
}

// Returns an empty string when the file cannot be opened, so a caller cannot tell a missing file
// from an empty one.
std::string slurp(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  // An int, because a char could not tell the byte 0xff from EOF.
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back(static_cast<char>(c));
  fclose(f);
  return out;
}

// Both whole-file readers behind one signature: length (or -1) and the bytes read.
struct Reader {
  const char* name;
  int terminator;  // extra zero byte after the content
  // The pointer is passed both ways: it arrives holding the caller's value, and a failing read
  // must leave that value in place.
  std::function<int(const char*, unsigned char**)> read;
};

const Reader kReaders[] = {
    {"read_data_from_file", 1,
     [](const char* path, unsigned char** out) {
       // Starts from the caller's pointer and is copied back even after a failure, so a reader
       // that overwrote it would be caught by the sentinel check.
       char* data = reinterpret_cast<char*>(*out);
       int n = read_data_from_file(path, &data);
       *out = reinterpret_cast<unsigned char*>(data);
       return n;
     }},
    {"load_model", 0,
     [](const char* path, unsigned char** out) {
       // -7 is neither a length nor the -1 used for failure, so any write to it shows.
       int size = -7;
       unsigned char* data = load_model(path, &size);
       if (data == nullptr) {
         EXPECT_EQ(size, -7) << "size written on failure";
         return -1;
       }
       *out = data;
       return size;
     }},
};

TEST(FileReaders, ReadWholeFileIncludingEmpty) {
  // The length is given because construction from the bare literal would stop at the zero byte and
  // keep only "ab".
  const std::string content("ab\0cd\n", 6);
  for (const Reader& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    for (const std::string& body : {content, std::string()}) {
      std::string path = write_file(std::string(reader.name) + std::to_string(body.size()), body);
      unsigned char* data = nullptr;
      ASSERT_EQ(reader.read(path.c_str(), &data), static_cast<int>(body.size()));
      ASSERT_NE(data, nullptr) << "an empty file still yields a buffer";
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), body.size()), body);
      // Only a reader with a terminator may be checked here; for the other, this index lies just
      // past the content.
      if (reader.terminator) {
        EXPECT_EQ(data[body.size()], 0);
      }
      // The caller owns the buffer, even for an empty file, and releases it with free.
      free(data);
    }
  }
}

TEST(FileReaders, FailuresPrintAndLeaveOutputAlone) {
  std::string missing = test_temp_path(".missing.bin");
  std::string dir = test_temp_path(".dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With three bytes waiting, the expected failure cannot be put down to an empty pipe.
  ASSERT_EQ(write(fds[1], "xyz", 3), 3);
  // Opening through /proc succeeds, so the failure comes after fopen and the message starts with
  // "fread".
  std::string pipe_path = "/proc/self/fd/" + std::to_string(fds[0]);

  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {missing, "fopen " + missing + " fail!\n"},
      {dir, "fread " + dir + " fail!\n"},  // no length to be had from a directory
      {pipe_path, "fread " + pipe_path + " fail!\n"},  // nor from a pipe
  };
  for (const Reader& reader : kReaders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(reader.name) + " " + c.path);
      // The address of a local is neither null nor a heap block, so an unchanged pointer proves
      // the reader stored nothing.
      unsigned char sentinel = 0;
      unsigned char* data = &sentinel;
      EXPECT_EQ(capture_stdout([&] {
        EXPECT_EQ(reader.read(c.path.c_str(), &data), -1);
      }), c.message);
      EXPECT_EQ(data, &sentinel);
    }
  }
  close(fds[0]);
  close(fds[1]);
  rmdir(dir.c_str());
}

TEST(WriteDataToFile, WritesTruncatesAndReportsFailures) {
  // The old text has 26 bytes and the new only 3, so a write without truncation would leave 23 old
  // bytes for slurp to find.
  std::string path = write_file("out.bin", "old content that is longer");
  const char bytes[] = {'a', '\0', 'b'};
  EXPECT_EQ(write_data_to_file(path.c_str(), bytes, 3), 0);
  EXPECT_EQ(slurp(path), std::string(bytes, 3));

  std::string missing_dir = test_temp_path(".nodir") + "/x.bin";
  EXPECT_EQ(capture_stdout([&] {
    EXPECT_EQ(write_data_to_file(missing_dir.c_str(), bytes, 3), -1);
  }), "open error: " + missing_dir + "\n");

  // A device that is always full accepts the buffered bytes and fails at the flush.
  if (access("/dev/full", W_OK) == 0) {
    // Output is captured only to keep it out of the test log; the return value alone is checked.
    capture_stdout([&] {
      EXPECT_EQ(write_data_to_file("/dev/full", bytes, 3), -1);
    });
  }
  EXPECT_EQ(write_data_to_file(path.c_str(), nullptr, 3), -1);
}

// Three breaks give 4, the empty line included. The position must return to 0 so that the lines
// can then be read from the start.
TEST(CountLines, CountsBreaksPlusOneAndRewinds) {
  std::string path = write_file("count.txt", "a\nb\n\nc");
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(count_lines(f), 4);
  EXPECT_EQ(ftell(f), 0);
  EXPECT_EQ(fgetc(f), 'a');
  fclose(f);
}

// There is one slot more than there are breaks. "person\ncar\n" has two breaks, hence three slots,
// and the last stays null; an empty line between breaks is an empty string instead.
TEST(ReadLinesFromFile, SplitsLinesKeepsCarriageReturnLeavesSlotsNull) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<const char*> lines;  // nullptr: an empty slot
  };
  const Case cases[] = {
      {"trailing_break", "person\ncar\n", {"person", "car", nullptr}},
      {"no_trailing_break", "person\ncar", {"person", "car"}},
      {"empty", "", {nullptr}},
      {"crlf", "dog\r\n", {"dog\r", nullptr}},
      {"empty_line", "a\n\nb", {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write_file(std::string(c.name) + ".txt", c.content);
    int count = -1;
    char** lines = nullptr;
    EXPECT_EQ(capture_stdout([&] { lines = read_lines_from_file(path.c_str(), &count); }),
              "num_lines=" + std::to_string(c.lines.size()) + "\n");
    ASSERT_NE(lines, nullptr);
    // Stops the test on a mismatch, since the loop below uses count to index the expected lines.
    ASSERT_EQ(count, static_cast<int>(c.lines.size()));
    for (int i = 0; i < count; i++) {
      if (c.lines[i] == nullptr) {
        EXPECT_EQ(lines[i], nullptr) << i;
      } else {
        ASSERT_NE(lines[i], nullptr) << i;
        EXPECT_STREQ(lines[i], c.lines[i]) << i;
      }
    }
    free_lines(lines, count);
  }
}

TEST(ReadLinesFromFile, LongLinesArriveInPiecesInAGrownArray) {
  // 3000 characters split into 1023 + 1023 + 954: more entries than the 2 counted slots.
  std::string long_line;
  // The cycling alphabet exposes a character lost or repeated at a join: 1023 % 26 is 9, so the
  // second piece starts with 'j'.
  for (int i = 0; i < 3000; i++) long_line.push_back(static_cast<char>('a' + i % 26));
  std::string path = write_file("long.txt", long_line + "\n");
  int count = 0;
  char** lines = nullptr;
  EXPECT_EQ(capture_stdout([&] { lines = read_lines_from_file(path.c_str(), &count); }),
            "num_lines=2\n");
  ASSERT_NE(lines, nullptr);
  // The printed 2 counts slots from the single break, while count reports the three pieces stored,
  // with no null slot after them.
  ASSERT_EQ(count, 3);
  EXPECT_EQ(strlen(lines[0]), 1023u);
  EXPECT_EQ(strlen(lines[1]), 1023u);
  EXPECT_EQ(std::string(lines[0]) + lines[1] + lines[2], long_line);
  free_lines(lines, count);
}

TEST(ReadLinesFromFile, MissingFile) {
  // A value no reader would produce here, to show that count is left alone when the file cannot be
  // opened.
  int count = 42;
  EXPECT_EQ(capture_stdout([&] {
    EXPECT_EQ(read_lines_from_file(test_temp_path(".none.txt").c_str(), &count), nullptr);
  }), "Failed to open the file.\n");
  EXPECT_EQ(count, 42);
  free_lines(nullptr, 3);  // nothing to release
}

}  // namespace
