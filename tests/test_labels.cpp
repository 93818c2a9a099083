// The label table: default path, missing file, line rules, reloads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "postprocess/postprocess.h"
#include "support/test_util.h"

namespace {

// Checks the label table by loading small files and reading the names back through
// coco_cls_to_name. write_file puts exact bytes at a temporary path, load points YOLO_LABELS_PATH
// there and hands back what init_post_process printed, and the fixture empties the table after
// each test. The table outlives a single load and a reload does not clear it, so without that
// teardown names from one test would show up in the next.
std::string write_file(const std::string& name, const std::string& content) {
  std::string path = test_temp_path("." + name);
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  return path;
}

// The variable must be set before init_post_process runs. The expected result of 0 also covers a
// file that cannot be opened, because the missing-file test goes through here too.
std::string load(const std::string& path) {
  ScopedEnv labels_path("YOLO_LABELS_PATH", path);
  return capture_stdout([] { EXPECT_EQ(0, init_post_process()); });
}

class Labels : public testing::Test {
 protected:
  void TearDown() override { deinit_post_process(); }
};

TEST_F(Labels, MissingFilePrintsBothLinesAndLeavesTableEmpty) {
  const std::string path = test_temp_path(".no_such_labels.txt");
  EXPECT_EQ("load lable " + path + "\nOpen " + path + " fail!\n", load(path));
  for (int id : {0, 1, 79}) EXPECT_STREQ("null", coco_cls_to_name(id));
}

TEST_F(Labels, EmptyVariableUsesDefaultPath) {
  ScopedEnv labels_path("YOLO_LABELS_PATH", "");
  const std::string out = capture_stdout([] { init_post_process(); });
  EXPECT_EQ(0u, out.find("load lable ./model/coco_80_labels_list.txt\n"));
}

TEST_F(Labels, LinesWithoutFinalNewlineCarriageReturnsAndEmptyNames) {
  // Only the newline ends a name: the carriage return stays in slot 0, the blank line still takes
  // slot 1, and "car" counts although nothing ends it.
  load(write_file("three.txt", "person\r\n\ncar"));
  EXPECT_STREQ("person\r", coco_cls_to_name(0));
  EXPECT_STREQ("", coco_cls_to_name(1));
  EXPECT_STREQ("car", coco_cls_to_name(2));
  EXPECT_STREQ("null", coco_cls_to_name(3));
  for (int id : {-1, 80, 1000}) EXPECT_STREQ("null", coco_cls_to_name(id));
}

TEST_F(Labels, AtMostEightyLinesAndLongNames) {
  std::string content;
  for (int i = 0; i < 100; i++) content += "name" + std::to_string(i) + "\n";
  const std::string long_name(5000, 'x');
  // Only the four letters of "name0" are replaced, so the digit stays and slot 0 must read
  // long_name plus "0".
  content.replace(0, 4, long_name);  // line 0 becomes a very long name
  load(write_file("hundred.txt", content));
  EXPECT_EQ(long_name + "0", coco_cls_to_name(0));
  EXPECT_STREQ("name79", coco_cls_to_name(79));
  EXPECT_STREQ("null", coco_cls_to_name(80));
}

// Lengths at the reader's buffer doublings, and a 5 MB line (which a buffer grown a byte at
// a time made take minutes under AddressSanitizer).
TEST_F(Labels, LinesAroundBufferGrowthAndAFiveMegabyteLine) {
  const std::string sizes[] = {std::string(62, 'a'), std::string(63, 'b'), std::string(64, 'c'),
                               std::string(127, 'd'), std::string(128, 'e'), std::string(5 << 20, 'f')};
  std::string content;
  for (const std::string& line : sizes) content += line + "\n";
  load(write_file("growth.txt", content));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sizes[i], coco_cls_to_name(i)) << "line " << i;
}

TEST_F(Labels, ReloadReplacesFilledSlotsOnlyAndDeinitEmpties) {
  load(write_file("first.txt", "a\nb\nc\n"));
  load(write_file("second.txt", "x\n"));
  EXPECT_STREQ("x", coco_cls_to_name(0));
  EXPECT_STREQ("b", coco_cls_to_name(1));
  EXPECT_STREQ("c", coco_cls_to_name(2));
  deinit_post_process();
  EXPECT_STREQ("null", coco_cls_to_name(0));
  deinit_post_process();  // harmless twice
}

}  // namespace
