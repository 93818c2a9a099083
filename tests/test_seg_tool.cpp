// The parts of vantra-seg that need no files: the command line and the COCO run-length
// encoding of masks. The program itself is run by tests/cmake/seg_tool.cmake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/seg_options.h"
#include "tools/seg_rle.h"
#include "tools/seg_timing.h"

namespace {

seg_tool::ParseStatus parse(std::vector<const char*> args, seg_tool::Options* o, std::string* error) {
  args.insert(args.begin(), "vantra-seg");
  return seg_tool::parse_options(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(SegToolOptions, AcceptsEveryOptionInBothSpellings) {
  seg_tool::Options o;
  std::string error;
  ASSERT_EQ(parse({"--model=m.vnpu", "--image", "i.jpg", "--conf", "0", "--nms=1", "--agnostic", "--repeat",
                   "3", "--out", "o.PNG", "--json=r.json", "--labels", "l.txt"},
                  &o, &error),
            seg_tool::ParseStatus::kRun)
      << error;
  EXPECT_EQ(o.model, "m.vnpu");
  EXPECT_EQ(o.image, "i.jpg");
  EXPECT_EQ(o.conf, 0.0f);
  EXPECT_EQ(o.nms, 1.0f);
  EXPECT_TRUE(o.agnostic);
  EXPECT_EQ(o.repeat, 3);
  EXPECT_EQ(o.out, "o.PNG");
  EXPECT_EQ(o.json, "r.json");
  EXPECT_EQ(o.labels, "l.txt");

  // Thresholds not given stay negative, so that the library's own resolution applies.
  ASSERT_EQ(parse({"--model", "m", "--image", "i"}, &o, &error), seg_tool::ParseStatus::kRun);
  EXPECT_LT(o.conf, 0.0f);
  EXPECT_LT(o.nms, 0.0f);
  EXPECT_EQ(o.repeat, 1);
  EXPECT_EQ(parse({"--model", "m", "--bogus", "--help"}, &o, &error), seg_tool::ParseStatus::kError);
  EXPECT_EQ(parse({"--model", "m", "-h", "--bogus"}, &o, &error), seg_tool::ParseStatus::kHelp);
}

TEST(SegToolOptions, RejectsBadCommandLinesWithOneClearLine) {
  const struct {
    std::vector<const char*> args;
    const char* message;
  } cases[] = {
      {{}, "--model FILE is required (see --help)"},
      {{"--model", "m"}, "--image FILE is required (see --help)"},
      {{"--model"}, "option --model needs a value"},
      {{"--model", "--image", "i"}, "option --model needs a value"},
      {{"--model=", "--image", "i"}, "option --model needs a value"},
      {{"--frobnicate"}, "unknown option '--frobnicate' (see --help)"},
      {{"scene.png"}, "unexpected argument 'scene.png' (options start with --, see --help)"},
      {{"--agnostic=1"}, "option --agnostic takes no value"},
      {{"--conf", "abc"}, "option --conf needs a number from 0 to 1, not 'abc'"},
      {{"--conf", "0.5x"}, "option --conf needs a number from 0 to 1, not '0.5x'"},
      {{"--conf", "1.01"}, "option --conf needs a number from 0 to 1, not '1.01'"},
      {{"--conf=-0.1"}, "option --conf needs a number from 0 to 1, not '-0.1'"},
      {{"--nms", "nan"}, "option --nms needs a number from 0 to 1, not 'nan'"},
      {{"--nms", "inf"}, "option --nms needs a number from 0 to 1, not 'inf'"},
      {{"--repeat", "0"}, "option --repeat needs a whole number from 1 to 100000, not '0'"},
      {{"--repeat", "2.5"}, "option --repeat needs a whole number from 1 to 100000, not '2.5'"},
      {{"--repeat", "100001"}, "option --repeat needs a whole number from 1 to 100000, not '100001'"},
      {{"--model", "m", "--image", "i", "--out", "o.jpg"}, "--out must name a .png file, not 'o.jpg'"},
  };
  for (const auto& c : cases) {
    seg_tool::Options o;
    std::string error;
    EXPECT_EQ(parse(c.args, &o, &error), seg_tool::ParseStatus::kError) << c.message;
    EXPECT_EQ(error, c.message);
  }
}

// Counts derived by hand for a 3 x 2 image (columns of two pixels; index = x * 2 + y).
TEST(SegToolRle, CountsRunDownColumnsStartingWithZeros) {
  const uint8_t one[] = {255};
  const uint8_t all[] = {255, 255, 255, 255, 255, 255};
  const uint8_t l_shape[] = {255, 0,     // row 0: x = 1, 2
                             255, 255};  // row 1
  const struct {
    const uint8_t* mask;
    int w, h, x, y;
    std::vector<uint64_t> counts;
  } cases[] = {
      {one, 1, 1, 1, 0, {2, 1, 3}},   // pixel (1, 0) is index 2
      {one, 1, 1, 0, 0, {0, 1, 5}},   // a mask at the first pixel starts with an empty zero run
      {one, 1, 1, 2, 1, {5, 1}},      // a mask at the last pixel ends without a zero run
      {all, 3, 2, 0, 0, {0, 6}},
      {l_shape, 2, 2, 1, 0, {2, 2, 1, 1}},  // column 1 full, column 2 only its lower pixel
      {all, 2, 2, 2, 1, {5, 1}},      // the part outside the image is dropped
      {nullptr, 0, 0, 0, 0, {6}},
      {one, 1, 1, 5, 5, {6}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seg_tool::coco_rle_counts(c.mask, c.w, c.h, c.x, c.y, 3, 2), c.counts)
        << "mask " << c.w << "x" << c.h << " at " << c.x << "," << c.y;
  }
}

TEST(SegToolTimings, MinMedianMax) {
  const seg_tool::TimingStats odd = seg_tool::timing_stats({5.0, 1.0, 3.0});
  EXPECT_EQ(odd.min, 1.0);
  EXPECT_EQ(odd.median, 3.0);
  EXPECT_EQ(odd.max, 5.0);
  const seg_tool::TimingStats even = seg_tool::timing_stats({4.0, 1.0, 2.0, 8.0});
  EXPECT_EQ(even.median, 3.0);  // mean of the two middle values
  EXPECT_EQ(even.max, 8.0);
}

}  // namespace
