// The parts of vantra-seg that need no model: the command line, the COCO run-length
// encoding of masks (plain and compressed), COCO ids and ground truth, labels, the
// selection of objects, tracking options and track ground truth, inputs and their output names, progress and timings, checked
// writes, clashing output names, image header sizes and overlay labels. The program itself is run by
// tests/cmake/seg_tool.cmake.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "seg_tool/coco_rle_decoder.h"
#include "support/test_util.h"
#include "tools/seg_coco.h"
#include "tools/seg_filter.h"
#include "tools/seg_image_header.h"
#include "tools/seg_labels.h"
#include "tools/seg_mot_truth.h"
#include "tools/seg_options.h"
#include "tools/seg_output_names.h"
#include "tools/seg_overlay.h"
#include "tools/seg_progress.h"
#include "tools/seg_rle.h"
#include "tools/seg_shapes.h"
#include "tools/seg_sources.h"
#include "tools/seg_timing.h"
#include "tools/seg_video.h"
#include "tools/seg_write.h"
#include "utils/image_budget.h"

namespace {

// Takes the arguments by value so that the program name can go in front as argv[0]. The array has
// no closing null pointer, so the length passed as argc is what bounds it.
seg_tool::ParseStatus parse(std::vector<const char*> args, seg_tool::Options* o, std::string* error) {
  args.insert(args.begin(), "vantra-seg");
  return seg_tool::parse_options(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(SegToolOptions, AcceptsEveryOptionInBothSpellings) {
  seg_tool::Options o;
  std::string error;
  // Mixes "--name value" with "--name=value". The thresholds 0 and 1 are the two ends of the
  // accepted range, and o.PNG shows that the check of the output extension ignores letter case.
  ASSERT_EQ(parse({"--model=m.vnpu", "--image", "i.jpg", "--conf", "0", "--nms=1", "--agnostic", "--repeat",
                   "3", "--out", "o.PNG", "--json=r.json", "--labels", "l.txt"},
                  &o, &error),
            seg_tool::ParseStatus::kRun)
      << error;
  EXPECT_EQ(o.model, "m.vnpu");
  ASSERT_EQ(o.inputs.size(), 1u);
  EXPECT_EQ(o.inputs[0].arg, "i.jpg");
  EXPECT_EQ(o.conf, 0.0f);
  EXPECT_EQ(o.nms, 1.0f);
  EXPECT_TRUE(o.agnostic);
  EXPECT_EQ(o.repeat, 3);
  EXPECT_EQ(o.out, "o.PNG");
  EXPECT_EQ(o.json, "r.json");
  EXPECT_EQ(o.labels, "l.txt");

  // Thresholds not given stay negative, so that the library's own resolution applies.
  ASSERT_EQ(parse({"--model", "m", "--image", "i"}, &o, &error), seg_tool::ParseStatus::kRun);
  // The same Options object held conf 0, nms 1 and repeat 3 from the parse above, so these checks
  // also show that each parse starts again from the defaults.
  EXPECT_LT(o.conf, 0.0f);
  EXPECT_LT(o.nms, 0.0f);
  EXPECT_EQ(o.repeat, 1);
  // Arguments are taken from left to right and the first decisive one ends the parse: --bogus
  // before --help is an error, while -h before --bogus gives help. Help and version need neither a
  // model nor an input.
  EXPECT_EQ(parse({"--model", "m", "--bogus", "--help"}, &o, &error), seg_tool::ParseStatus::kError);
  EXPECT_EQ(parse({"--model", "m", "-h", "--bogus"}, &o, &error), seg_tool::ParseStatus::kHelp);
  EXPECT_EQ(parse({"--version", "--bogus"}, &o, &error), seg_tool::ParseStatus::kVersion);
}

TEST(SegToolOptions, InputsInOrderWhicheverWayGiven) {
  seg_tool::Options o;
  std::string error;
  // A bare argument and --image mean the same thing, kAuto, whose kind is settled later by
  // expand_inputs. Only --video and --camera fix the kind here. After "--" even a name that starts
  // with dashes is an input.
  ASSERT_EQ(parse({"a.png", "--model", "m", "--image", "b.jpg", "--video=c.bin", "shots/", "--camera", "0", "--image",
                   "d.png", "--", "--odd name.png"},
                  &o, &error),
            seg_tool::ParseStatus::kRun)
      << error;
  using K = seg_tool::InputKind;
  const std::vector<std::pair<K, std::string>> wanted = {{K::kAuto, "a.png"},  {K::kAuto, "b.jpg"},
                                                         {K::kVideo, "c.bin"}, {K::kAuto, "shots/"},
                                                         {K::kCamera, "0"},    {K::kAuto, "d.png"},
                                                         {K::kAuto, "--odd name.png"}};
  ASSERT_EQ(o.inputs.size(), wanted.size());
  // Kind and text are compared position by position, because the inputs must keep the order of the
  // command line across all the ways of giving them.
  for (size_t i = 0; i < wanted.size(); ++i) {
    EXPECT_EQ(o.inputs[i].kind, wanted[i].first) << i;
    EXPECT_EQ(o.inputs[i].arg, wanted[i].second) << i;
  }

  ASSERT_EQ(parse({"--model", "m", "v.mp4", "--out-dir", "out", "--json", "-", "--coco", "r.json", "--coco-gt",
                   "gt.json", "--classes", "0,2,0", "--max-det", "5", "--max-frames=9", "--stride", "3", "--quiet"},
                  &o, &error),
            seg_tool::ParseStatus::kRun)
      << error;
  EXPECT_EQ(o.out_dir, "out");
  // A file name of "-" for --json means standard output.
  EXPECT_TRUE(seg_tool::json_to_stdout(o));
  EXPECT_EQ(o.coco, "r.json");
  EXPECT_EQ(o.coco_gt, "gt.json");
  // The list is kept as typed, with the repeated 0 and in the given order; the parser neither
  // sorts nor removes duplicates.
  EXPECT_EQ(o.classes, (std::vector<int>{0, 2, 0}));
  EXPECT_EQ(o.max_det, 5);
  EXPECT_EQ(o.max_frames, 9);
  EXPECT_EQ(o.stride, 3);
  EXPECT_TRUE(o.quiet);
}

// What the program reads before the library is loaded: only --verbose, --quiet and
// --json - count, the library's lines are off unless --verbose asks for them, --quiet
// wins, and nothing after "--" or in an option's value counts.
TEST(SegToolOptions, LogModeFromTheArgumentsAlone) {
  // The expected mode is "quiet" when the library's lines are off, "stderr" when --verbose asks
  // for them while the JSON goes to standard output, and null when --verbose is given and standard
  // output is free of JSON.
  const struct {
    std::vector<const char*> args;
    const char* mode;
  } cases[] = {
      {{"--model", "m", "i.png"}, "quiet"},
      {{"--verbose"}, nullptr},
      {{"--quiet"}, "quiet"},
      {{"--quiet", "--verbose"}, "quiet"},
      {{"--json", "-"}, "quiet"},
      {{"--json", "-", "--verbose"}, "stderr"},
      {{"--json=-", "--verbose"}, "stderr"},
      {{"--json", "-", "--quiet", "--verbose"}, "quiet"},
      {{"--verbose", "--json", "r.json", "-"}, nullptr},
      {{"--verbose", "--json=-", "--json", "r.json"}, nullptr},  // the last --json counts
      {{"--verbose", "--json", "r.json", "--json=-"}, "stderr"},
      {{"--verbose", "--json", "--quiet"}, nullptr},  // a bad command line: the parse reports it
      {{"--verbose", "--", "--quiet", "--json=-"}, nullptr},
      {{"--", "--verbose"}, "quiet"},
  };
  for (const auto& c : cases) {
    // The table is const, so each case is copied before the program name goes in front. The scan
    // has to skip argv[0] just as the full parser does.
    std::vector<const char*> argv = c.args;
    argv.insert(argv.begin(), "vantra-seg");
    const char* mode = seg_tool::log_mode_for_arguments(static_cast<int>(argv.size()), argv.data());
    // EXPECT_STREQ accepts null on either side and treats two nulls as equal, which the cases
    // without a mode rely on.
    EXPECT_STREQ(mode, c.mode) << c.args.size() << " arguments, first " << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST(SegToolOptions, RejectsBadCommandLinesWithOneClearLine) {
  // Many rows leave out --model and still expect the message about their own option, so a value is
  // checked as it is met, before the check for required options. A following word that starts with
  // "--" is not taken as a value, as in "--model --image", but "-1" is, and fails as a class id.
  // The rows about --out carry a model and inputs because that check looks at the options
  // together.
  const struct {
    std::vector<const char*> args;
    const char* message;
  } cases[] = {
      {{}, "--model FILE is required (see --help)"},
      {{"--model", "m"},
       "no input: give image files, a folder, a quoted glob, --video FILE or --camera DEV (see --help)"},
      {{"--model"}, "option --model needs a value"},
      {{"--model", "--image", "i"}, "option --model needs a value"},
      {{"--model=", "--image", "i"}, "option --model needs a value"},
      {{"--frobnicate"}, "unknown option '--frobnicate' (see --help)"},
      {{"-x"}, "unexpected argument '-x' (options start with --, see --help)"},
      {{"-"}, "unexpected argument '-' (options start with --, see --help)"},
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
      {{"--model", "m", "a.png", "b.png", "--out", "o.png"},
       "--out writes the overlay of one image: give --out-dir DIR for several inputs or a video"},
      {{"--model", "m", "--video", "v.avi", "--out", "o.png"},
       "--out writes the overlay of one image: give --out-dir DIR for several inputs or a video"},
      {{"--classes", "0,,2"}, "option --classes needs class ids from 0 to 9999 separated by commas, not '0,,2'"},
      {{"--classes", "-1"}, "option --classes needs class ids from 0 to 9999 separated by commas, not '-1'"},
      {{"--classes=+1"}, "option --classes needs class ids from 0 to 9999 separated by commas, not '+1'"},
      {{"--classes", "1,"}, "option --classes needs class ids from 0 to 9999 separated by commas, not '1,'"},
      {{"--classes", "10000"}, "option --classes needs class ids from 0 to 9999 separated by commas, not '10000'"},
      {{"--max-det", "0"}, "option --max-det needs a whole number from 1 to 128, not '0'"},
      {{"--max-det", "129"}, "option --max-det needs a whole number from 1 to 128, not '129'"},
      {{"--stride", "0"}, "option --stride needs a whole number from 1 to 1000000, not '0'"},
      {{"--max-frames", "x"}, "option --max-frames needs a whole number from 1 to 2147483647, not 'x'"},
  };
  for (const auto& c : cases) {
    // Options and message are new for each row, so an earlier failure cannot supply the expected
    // text.
    seg_tool::Options o;
    std::string error;
    EXPECT_EQ(parse(c.args, &o, &error), seg_tool::ParseStatus::kError) << c.message;
    // The full text is compared, so changing the wording of a message means changing this table
    // too.
    EXPECT_EQ(error, c.message);
  }
}

// Counts derived by hand for a 3 x 2 image (columns of two pixels; index = x * 2 + y).
TEST(SegToolRle, CountsRunDownColumnsStartingWithZeros) {
  // The masks are stored row by row, while the counts run down the columns of the image. The six
  // bytes of "all" serve both as a 3 x 2 and as a 2 x 2 mask, where only the first four are read.
  const uint8_t one[] = {255};
  const uint8_t all[] = {255, 255, 255, 255, 255, 255};
  const uint8_t l_shape[] = {255, 0,     // row 0: x = 1, 2
                             255, 255};  // row 1
  // Each list alternates zeros and ones, begins with zeros and adds up to the 6 pixels of the
  // image. For the L shape at x = 1, column 0 gives two zeros, column 1 two ones, and column 2 a
  // zero and then a one: 2, 2, 1, 1.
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
    // The last two arguments are the image width and height. A mask that is empty or lies wholly
    // outside, such as the one at (5, 5), gives a single run of 6 zeros.
    EXPECT_EQ(seg_tool::coco_rle_counts(c.mask, c.w, c.h, c.x, c.y, 3, 2), c.counts)
        << "mask " << c.w << "x" << c.h << " at " << c.x << "," << c.y;
  }
}

// Strings worked out by hand from the format: the first three counts as they are, then
// differences to the count two before; 5-bit groups from the lowest, 0x20 for "more",
// plus 48. 100 = 3 * 32 + 4: groups 4 (more: 'T') and 3 ('3'). 16 needs a second group,
// as its top bit would read as a sign. -1 is one group of 31 ('O'); -38 = -2 * 32 + 26:
// groups 26 (more: 'j') and 30 ('N').
TEST(SegToolRle, CompressedStringsWorkedByHand) {
  // In the last row, 40 = 1 * 32 + 8 becomes 'X' (8 + 32 + 48 = 88) and '1'. The third count, 1,
  // is written as it is, and the fourth is the difference 2 - 40 = -38, written as "jN".
  const struct {
    std::vector<uint64_t> counts;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{3, 5, 2, 7, 1}, "3522O"},  // 7 - 5 = 2, 1 - 2 = -1
      {{2, 2, 1, 1}, "221O"},      // the L-shaped mask of the 3 x 2 image below
      {{100}, "T3"},
      {{16}, "`0"},
      {{15}, "?"},
      {{0, 40, 1, 2}, "0X11jN"},  // 2 - 40 = -38
  };
  for (const auto& c : cases) {
    // Each row is checked in both directions against the hand-made text, so an error shared by
    // encoder and decoder cannot cancel itself out.
    EXPECT_EQ(seg_tool::coco_rle_string(c.counts), c.text);
    std::vector<uint64_t> decoded;
    ASSERT_TRUE(seg_tool_test::decode_coco_rle(c.text, &decoded)) << c.text;
    EXPECT_EQ(decoded, c.counts) << c.text;
  }
  std::vector<uint64_t> decoded;
  // 'x' is 120, and 120 - 48 = 72 does not fit the six bits of a character. 'X' gives 88 - 48 =
  // 40, which has the 0x20 bit set and so promises a group that never comes.
  EXPECT_FALSE(seg_tool_test::decode_coco_rle("x", &decoded));  // above 'o'
  EXPECT_FALSE(seg_tool_test::decode_coco_rle("3X", &decoded));  // cut off after "more"
}

// Random masks on random images, and counts far beyond any image: the test's own decoder
// reads back what the encoder wrote.
TEST(SegToolRle, CompressedStringsDecodeBackToTheCounts) {
  // The seed is fixed, so every run tests the same masks and a failing round number can be
  // reproduced.
  std::mt19937 rng(15);
  for (int round = 0; round < 200; ++round) {
    const int iw = 1 + static_cast<int>(rng() % 40);
    const int ih = 1 + static_cast<int>(rng() % 40);
    const int mw = 1 + static_cast<int>(rng() % 40);
    const int mh = 1 + static_cast<int>(rng() % 40);
    // The position runs from -10 to 39, so masks may hang over any edge or miss the image
    // altogether. The cast to int comes before the subtraction, because an unsigned result below
    // zero would wrap round.
    const int x = static_cast<int>(rng() % 50) - 10;
    const int y = static_cast<int>(rng() % 50) - 10;
    std::vector<uint8_t> mask(static_cast<size_t>(mw) * mh);
    // The density is in quarters: 0 gives an empty mask, and 3 sets about three pixels in four.
    const unsigned density = rng() % 4;
    for (uint8_t& m : mask) m = rng() % 4 < density ? 255 : 0;
    const std::vector<uint64_t> counts = seg_tool::coco_rle_counts(mask.data(), mw, mh, x, y, iw, ih);
    std::vector<uint64_t> decoded;
    // ASSERT stops at the first string that cannot be decoded, so the comparison below never looks
    // at a half-filled list.
    ASSERT_TRUE(seg_tool_test::decode_coco_rle(seg_tool::coco_rle_string(counts), &decoded));
    EXPECT_EQ(decoded, counts) << "round " << round;
  }
  std::vector<uint64_t> big;
  // Values range from 1 to 2^47 + 6 in random order, so the differences to the count two places
  // before are large and take both signs, which image-sized counts would seldom reach.
  for (int i = 0; i < 64; ++i) big.push_back((uint64_t{1} << (rng() % 48)) + rng() % 7);
  std::vector<uint64_t> decoded;
  ASSERT_TRUE(seg_tool_test::decode_coco_rle(seg_tool::coco_rle_string(big), &decoded));
  EXPECT_EQ(decoded, big);
}

TEST(SegToolCoco, CategoryIdsOfEightyClassModelsAreTheStandardOnes) {
  std::set<std::string> names;
  // The ids must rise strictly from 1 upwards, which also proves that none is used twice.
  int previous = 0;
  for (int k = 0; k < seg_tool::kCocoClassCount; ++k) {
    const seg_tool::CocoClass& c = seg_tool::coco_class(k);
    EXPECT_GT(c.category_id, previous) << k;
    previous = c.category_id;
    names.insert(c.name);
    // Without ground truth, a class count of 80 selects the built-in table.
    EXPECT_EQ(seg_tool::coco_category_id(k, nullptr, 80), c.category_id);
  }
  // The set drops repeats, so a size of 80 means that all the names differ.
  EXPECT_EQ(names.size(), 80u);
  // The last id is 90 although there are 80 classes, so exactly ten numbers in between are
  // skipped.
  EXPECT_EQ(previous, 90);
  // The gaps of the COCO list: 12, 26, 29, 30, 45, 66, 68, 69, 71, 83.
  const struct {
    // The rows are picked around the gaps: class 10 has id 11 and class 11 has id 13, because 12
    // is not used. An offset that slips by one shows at the first gap after it.
    int k, id;
    const char* name;
  } known[] = {{0, 1, "person"},    {10, 11, "fire hydrant"}, {11, 13, "stop sign"}, {24, 27, "backpack"},
               {26, 31, "handbag"}, {40, 46, "wine glass"},   {60, 67, "dining table"}, {61, 70, "toilet"},
               {62, 72, "tv"},      {73, 84, "book"},         {79, 90, "toothbrush"}};
  for (const auto& c : known) {
    EXPECT_EQ(seg_tool::coco_class(c.k).category_id, c.id) << c.k;
    EXPECT_STREQ(seg_tool::coco_class(c.k).name, c.name) << c.k;
  }
  EXPECT_EQ(seg_tool::coco_names()[79], "toothbrush");
  // Other models: class + 1.
  EXPECT_EQ(seg_tool::coco_category_id(11, nullptr, 3), 12);
  // With a class count other than 80, class 11 gives 12 and not the 13 of the table. An unknown
  // count of 0 is treated in the same way.
  EXPECT_EQ(seg_tool::coco_category_id(11, nullptr, 0), 12);
}

TEST(SegToolCoco, GroundTruthGivesImageIdsByFileNameAndCategoriesInIdOrder) {
  seg_tool::CocoGroundTruth gt;
  std::string why;
  // The images are keyed by the last part of their path, so "val2017/a.jpg" and "other/a.jpg"
  // compete for one key. The categories are given out of order on purpose.
  ASSERT_TRUE(seg_tool::parse_coco_gt(
      R"({"images": [{"id": 5, "file_name": "val2017/a.jpg"}, {"id": 9, "file_name": "b.png"},
                     {"id": 11, "file_name": "other/a.jpg"}],
          "categories": [{"id": 30}, {"id": 4, "name": "x"}, {"id": 17}]})",
      &gt, &why))
      << why;
  EXPECT_EQ(gt.image_ids.at("a.jpg"), 5);  // the first of equal names
  EXPECT_EQ(gt.image_ids.at("b.png"), 9);
  // Three images but two different names: the entry with id 11 is dropped without an error.
  EXPECT_EQ(gt.image_ids.size(), 2u);
  // Sorted, the categories are 4, 17 and 30, so class 0 maps to 4 and class 2 to 30. The ground
  // truth takes precedence over the built-in table even with a class count of 80.
  EXPECT_EQ(seg_tool::coco_category_id(0, &gt, 80), 4);
  EXPECT_EQ(seg_tool::coco_category_id(2, &gt, 80), 30);
  // 0 is the answer for a class that has no category; append_coco_results leaves such an object
  // out and counts it.
  EXPECT_EQ(seg_tool::coco_category_id(3, &gt, 80), 0);  // no fourth category
  EXPECT_EQ(seg_tool::file_name_of("/x/y/z.png"), "z.png");
  EXPECT_EQ(seg_tool::file_name_of("z.png"), "z.png");

  // Each text breaks one rule and the reason has to name it. An id written as the string "1" is
  // refused and not converted.
  const struct {
    const char* text;
    const char* why;
  } bad[] = {
      {"[1, 2]", "not a JSON object"},
      {"{\"images\": ", "not a JSON object"},
      {R"({"categories": []})", "no \"images\" list"},
      {R"({"images": [{"id": "1", "file_name": "a.png"}], "categories": []})",
       "an image without an integer \"id\" and a \"file_name\""},
      {R"({"images": [{"id": 1}], "categories": []})", "an image without an integer \"id\" and a \"file_name\""},
      {R"({"images": []})", "no \"categories\" list"},
      {R"({"images": [], "categories": [{"name": "x"}]})", "a category without an integer \"id\""},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(seg_tool::parse_coco_gt(c.text, &gt, &why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

// One results entry per object with a category: box, score and the mask over the whole
// image as the compressed string of its plain counts.
TEST(SegToolCoco, ResultsEntriesCarryTheCompressedMask) {
  // The result is value-initialised, so fields the test does not set, such as the vertical mask
  // offset, start at zero.
  std::unique_ptr<vantra_result> r(new vantra_result());
  const uint8_t mask[] = {255, 0, 255, 255};
  for (int i = 0; i < 2; ++i) {
    vantra_object& o = r->objects[i];
    // The category list below has two entries, so class 1 finds the second one, 8, and class 7
    // finds none.
    o.class_id = i == 0 ? 1 : 7;
    o.score = 0.75f;
    o.box_x = 1.5f;
    o.box_y = 0.0f;
    o.box_w = 2.0f;
    o.box_h = 2.0f;
    o.mask_data = mask;
    o.mask_width = o.mask_height = 2;
    // The 2 x 2 mask is moved one pixel to the right in the 3 x 2 image, which gives the counts 2,
    // 2, 1, 1 of the L shape worked out in the run-length test.
    o.mask_offset_x = 1;
  }
  r->object_count = 2;
  seg_tool::CocoGroundTruth gt;
  // Set directly and already in rising order, as parse_coco_gt would leave it, since the class
  // number is used as a position in this list.
  gt.category_ids = {3, 8};
  seg_tool::Json results = seg_tool::Json::array();
  int unmapped = 0;
  // 42 is the image id, and 3 and 2 are the image width and height. The results are appended to
  // the array.
  seg_tool::append_coco_results(*r, 42, 3, 2, &gt, 80, &results, &unmapped);
  EXPECT_EQ(unmapped, 1);  // class 7: the ground truth has two categories
  ASSERT_EQ(results.size(), 1u);
  // The text is compared whole, so the order of the keys counts as well. "size" is written height
  // first, [2,3], although the call takes the width first. In "221O" the final O is the difference
  // 1 - 2 = -1.
  EXPECT_EQ(results[0].dump(),
            R"({"image_id":42,"category_id":8,"bbox":[1.5,0.0,2.0,2.0],"score":0.75,)"
            R"("segmentation":{"size":[2,3],"counts":"221O"}})");
  // The list is written with one entry per line, and an empty list is still a valid JSON array.
  EXPECT_EQ(seg_tool::coco_results_text(results), "[\n" + results[0].dump() + "\n]\n");
  EXPECT_EQ(seg_tool::coco_results_text(seg_tool::Json::array()), "[]\n");
}

TEST(SegToolLabels, LabelFilesLoseCarriageReturnsAndTheBlankLastLine) {
  const struct {
    // One carriage return before each line feed is removed, so "\r\r\n" keeps the first. Empty
    // lines at the end are dropped, however many there are, but one in the middle stays, because
    // the position of a line is its class number.
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n\r\n", {"a", "b"}},
      {"a\n\n\n", {"a"}},
      {"a\n\nc\n", {"a", "", "c"}},  // an empty line inside keeps the numbering
      {"two words\r\r\n", {"two words\r"}},
      {"\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(seg_tool::parse_label_text(c.text), c.lines) << c.text;
  const std::vector<std::string> names = {"a", "", "c"};
  // The third argument is the fallback, used when the name is empty, when the class lies past the
  // end of the list and when it is negative.
  EXPECT_EQ(seg_tool::label_for(0, names, "class_0"), "a");
  EXPECT_EQ(seg_tool::label_for(1, names, "class_1"), "class_1");
  EXPECT_EQ(seg_tool::label_for(3, names, "class_3"), "class_3");
  EXPECT_EQ(seg_tool::label_for(-1, names, "class_-1"), "class_-1");

  const std::string path = test_temp_path(".txt");
  // The same line rules are checked once more through a real file, with its bytes given exactly so
  // that no text mode can alter them.
  ASSERT_TRUE(write_bytes_file(path, {'x', '\r', '\n', 'y', '\r', '\n', '\r', '\n'}));
  std::vector<std::string> read;
  std::string why;
  ASSERT_TRUE(seg_tool::read_label_file(path, &read, &why)) << why;
  EXPECT_EQ(read, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(seg_tool::read_label_file(path + ".missing", &read, &why));
  // A file that cannot be opened is reported with the system's own error text.
  EXPECT_EQ(why, "No such file or directory");
}

TEST(SegToolFilter, ClassesThenTheHighestScores) {
  const int classes[] = {0, 1, 2, 0, 2};
  const float scores[] = {0.5f, 0.9f, 0.7f, 0.9f, 0.1f};
  // A max_det of 0 means no limit. With classes {0, 2} and a limit of 2, objects 0, 2, 3 and 4
  // remain with scores 0.5, 0.7, 0.9 and 0.1. The two best are 3 and 2, and they are returned in
  // their original order: 2, 3.
  const struct {
    std::vector<int> classes;
    int max_det;
    std::vector<int> kept;  // original positions, in order
  } cases[] = {
      {{}, 0, {0, 1, 2, 3, 4}},
      {{0, 2}, 0, {0, 2, 3, 4}},
      {{}, 2, {1, 3}},
      {{}, 1, {1}},  // equal scores: the earlier object
      {{0, 2}, 2, {2, 3}},
      {{5}, 0, {}},
      {{}, 9, {0, 1, 2, 3, 4}},
  };
  std::unique_ptr<vantra_result> r(new vantra_result());
  for (const auto& c : cases) {
    *r = vantra_result();
    // select_objects works in place, so the five objects are built again for every case.
    for (int i = 0; i < 5; ++i) {
      r->objects[i].class_id = classes[i];
      r->objects[i].score = scores[i];
      // box_x carries the original position, which lets the loop below tell which objects survived
      // the move.
      r->objects[i].box_x = static_cast<float>(i);
    }
    r->object_count = 5;
    seg_tool::select_objects(r.get(), c.classes, c.max_det);
    std::vector<int> kept;
    for (int i = 0; i < r->object_count; ++i) kept.push_back(static_cast<int>(r->objects[i].box_x));
    EXPECT_EQ(kept, c.kept) << c.classes.size() << " classes, max " << c.max_det;
  }
}

// Tracking: the score cut before --max-det, and the track ids moving with their objects.
TEST(SegToolFilter, ScoreCutThenHighestScoresWithTheirTrackIds) {
  // The scores are all different and the best is fourth, so keeping the first objects instead of
  // the best ones would show.
  const float scores[] = {0.5f, 0.9f, 0.7f, 0.95f, 0.1f};
  // With a cut of 0.6 and a limit of 2, the scores 0.9, 0.7 and 0.95 pass, and the best two belong
  // to ids 12 and 14. A cut above every score leaves no object and no id.
  const struct {
    float min_score;
    int max_det;
    std::vector<int32_t> ids;  // of the kept objects, in order
  } cases[] = {
      {0.0f, 0, {11, 12, 13, 14, 15}},
      {0.6f, 0, {12, 13, 14}},
      {0.6f, 2, {12, 14}},  // the two best of those above the threshold
      {0.1f, 1, {14}},
      {0.96f, 0, {}},
  };
  std::unique_ptr<vantra_result> r(new vantra_result());
  for (const auto& c : cases) {
    *r = vantra_result();
    for (int i = 0; i < 5; ++i) r->objects[i].score = scores[i];
    r->object_count = 5;
    // The ids are 11 plus the original position, so the check at the end can find the original
    // score again with ids[k] - 11.
    std::vector<int32_t> ids = {11, 12, 13, 14, 15};
    seg_tool::select_objects(r.get(), {}, c.max_det, c.min_score, &ids);
    EXPECT_EQ(ids, c.ids) << c.min_score << ", max " << c.max_det;
    // The loop below indexes the objects by the length of ids, so the two lengths have to agree
    // first.
    ASSERT_EQ(r->object_count, static_cast<int>(ids.size()));
    // Each kept object must still have the score it had next to this id. Compacting only one of
    // the two lists would pair an id with another object.
    for (size_t k = 0; k < ids.size(); ++k) EXPECT_EQ(r->objects[k].score, scores[ids[k] - 11]);
  }
}

TEST(SegToolOptions, TrackingOptions) {
  seg_tool::Options o;
  std::string error;
  // --tracker-mask-iou and --tracker-across-classes take no value, so the option after each is
  // read as an option. A buffer of 0 is a valid choice, and that is why "not given" has to be a
  // negative number.
  ASSERT_EQ(parse({"--model", "m", "v.avi", "--track", "--tracker-high=0.4", "--tracker-low", "0.05",
                   "--tracker-new", "0.7", "--tracker-match", "0.9", "--tracker-buffer", "0", "--tracker-mask-iou",
                   "--tracker-across-classes", "--eval", "gt.jsonl"},
                  &o, &error),
            seg_tool::ParseStatus::kRun)
      << error;
  EXPECT_TRUE(o.track && o.tracker_mask_iou && o.tracker_across_classes);
  EXPECT_EQ(o.tracker_high, 0.4f);
  EXPECT_EQ(o.tracker_low, 0.05f);
  EXPECT_EQ(o.tracker_new, 0.7f);
  EXPECT_EQ(o.tracker_match, 0.9f);
  EXPECT_EQ(o.tracker_buffer, 0);
  EXPECT_EQ(o.eval, "gt.jsonl");
  // Not given: the library's defaults apply.
  ASSERT_EQ(parse({"--model", "m", "v.avi", "--track"}, &o, &error), seg_tool::ParseStatus::kRun);
  EXPECT_LT(o.tracker_low, 0.0f);
  EXPECT_LT(o.tracker_buffer, 0);

  // The rows with a model and an input fail only because of how the tracking options are combined.
  // A bad value such as 1.5 is reported first, even when --track is missing as well.
  const struct {
    std::vector<const char*> args;
    const char* message;
  } cases[] = {
      {{"--model", "m", "v.avi", "--tracker-low", "0.2"}, "the --tracker-* options set the tracker: give --track"},
      {{"--model", "m", "v.avi", "--tracker-mask-iou"}, "the --tracker-* options set the tracker: give --track"},
      {{"--model", "m", "v.avi", "--eval", "gt"}, "--eval scores the tracker: give --track"},
      {{"--model", "m", "a", "b", "--track", "--eval", "gt"},
       "--eval scores the tracks of one video, camera, folder, glob or list: give one input"},
      {{"--tracker-high", "1.5"}, "option --tracker-high needs a number from 0 to 1, not '1.5'"},
      {{"--tracker-match=nan"}, "option --tracker-match needs a number from 0 to 1, not 'nan'"},
      {{"--tracker-buffer", "10001"}, "option --tracker-buffer needs a whole number from 0 to 10000, not '10001'"},
      {{"--tracker-bogus", "1"}, "unknown option '--tracker-bogus' (see --help)"},
      {{"--track=1"}, "option --track takes no value"},
  };
  for (const auto& c : cases) {
    // o is left over from the accepted parses above, which set track, so the rows expecting "give
    // --track" also show that the parser resets it.
    EXPECT_EQ(parse(c.args, &o, &error), seg_tool::ParseStatus::kError) << c.message;
    EXPECT_EQ(error, c.message);
  }
}

TEST(SegToolMotTruth, FramesOfBoxesByNumberAndBadLinesRefused) {
  seg_tool::MotTruth truth;
  std::string why;
  // The first line ends in a carriage return and is followed by an empty line, both of which are
  // accepted. The frames come in the order 1, 0, and keys the parser has no use for, such as
  // "width" and "segmentation", are passed over.
  ASSERT_TRUE(seg_tool::parse_mot_truth(
      "{\"frame\": 1, \"width\": 64, \"objects\": [{\"id\": 0, \"class_id\": 0, \"box\": [1, 2.5, 3, 4],"
      " \"segmentation\": {\"size\": [4, 4], \"counts\": [16]}}]}\r\n\n"
      "{\"frame\": 0, \"objects\": []}",
      &truth, &why))
      << why;
  ASSERT_EQ(truth.size(), 2u);
  // A frame with an empty object list is still stored, so "nothing to see here" differs from a
  // frame the file does not mention.
  EXPECT_TRUE(truth.at(0).empty());
  ASSERT_EQ(truth.at(1).size(), 1u);
  const MotBox& b = truth.at(1)[0];
  EXPECT_EQ(b.id, 0);
  // The four box numbers are x, y, width and height, kept with their fractions.
  EXPECT_EQ(b.y, 2.5);
  EXPECT_EQ(b.h, 4.0);

  // Builds a line whose unused key "x" holds the given number of lists inside one another, so the
  // depth limit is tested on a value the parser would otherwise skip.
  auto nested = [](int lists) {
    return "{\"frame\": 0, \"objects\": [], \"x\": " + std::string(lists, '[') + std::string(lists, ']') + "}";
  };
  // The reasons begin with the line number, counted from 1. The id 3000000000 is a whole number
  // but larger than a signed 32-bit integer can hold, so it is refused like a negative one.
  const struct {
    std::string text;
    const char* why;  // null: accepted
  } cases[] = {
      {"{\"frame\": 0, \"objects\": []}\n{\"frame\": 0, \"objects\": []}", "line 2: frame 0 twice"},
      {"[1]", "line 1: not a JSON object"},
      {"{\"frame\": 0, \"objects\": []} x", "line 1: not JSON"},
      {"{\"frame\": -1, \"objects\": []}", "line 1: no \"frame\" number from 0"},
      {"{\"frame\": 1.5, \"objects\": []}", "line 1: no \"frame\" number from 0"},
      {"{\"frame\": 0}", "line 1: no \"objects\" list"},
      {"{\"frame\": 0, \"objects\": [{\"box\": [0, 0, 1, 1]}]}", "line 1: an object without a whole-number \"id\" from 0"},
      {"{\"frame\": 0, \"objects\": [{\"id\": -1, \"box\": [0, 0, 1, 1]}]}",
       "line 1: an object without a whole-number \"id\" from 0"},
      {"{\"frame\": 0, \"objects\": [{\"id\": 3000000000, \"box\": [0, 0, 1, 1]}]}",
       "line 1: an object without a whole-number \"id\" from 0"},
      {"{\"frame\": 0, \"objects\": [{\"id\": 2, \"box\": [0, 0, 1, 1]}, {\"id\": 2, \"box\": [0, 0, 1, 1]}]}",
       "line 1: id 2 twice in a frame"},
      {"{\"frame\": 0, \"objects\": [{\"id\": 2, \"box\": [0, 0, 1]}]}",
       "line 1: an object without a \"box\" of four numbers"},
      {"{\"frame\": 0, \"objects\": [{\"id\": 2, \"box\": [0, 0, \"1\", 1]}]}",
       "line 1: an object without a \"box\" of four numbers"},
      {"{\"frame\": 0, \"objects\": [{\"id\": 2, \"box\": [0, 0, -1, 1]}]}", "line 1: a box of negative size"},
      // The line's object is level 1: 63 lists inside it reach the limit, 64 pass it.
      {nested(seg_tool::kMaxMotTruthDepth - 1), nullptr},
      {nested(seg_tool::kMaxMotTruthDepth), "line 1: nested deeper than 64 levels"},
      {std::string(100000, '['), "line 1: nested deeper than 64 levels"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    // truth is shared by all the rows. The accepted row describes frame 0, which the first parse
    // above also held, so frames from an earlier call must not count as duplicates.
    const bool ok = seg_tool::parse_mot_truth(cases[i].text, &truth, &why);
    EXPECT_EQ(ok, cases[i].why == nullptr) << "case " << i << ": " << why;
    // An accepted row has no reason to compare, and building a string from a null pointer is not
    // allowed.
    if (cases[i].why != nullptr) {
      EXPECT_EQ(why, cases[i].why) << "case " << i;
    }
  }

  const std::string big = test_temp_path(".jsonl");
  FILE* f = std::fopen(big.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Extending the file sets its size without writing the data, so going one byte past the
  // 536870912 (512 * 1024 * 1024) allowed needs no long write.
  ASSERT_EQ(::ftruncate(::fileno(f), static_cast<off_t>(seg_tool::kMaxMotTruthBytes + 1)), 0);
  std::fclose(f);
  EXPECT_FALSE(seg_tool::read_mot_truth(big, &truth, &why));
  EXPECT_EQ(why, "larger than 536870912 bytes");
  // With the file removed, the same path now tests the other failure, a missing file.
  std::remove(big.c_str());
  EXPECT_FALSE(seg_tool::read_mot_truth(big, &truth, &why));
  EXPECT_EQ(why, "No such file or directory");
}

TEST(SegToolSources, FoldersGlobsVideosAndCamerasExpandInOrder) {
  const std::string dir = test_temp_path("-inputs");
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((dir + "/folder.png").c_str(), 0777), 0);  // a folder is never an image
  ASSERT_EQ(::mkdir((dir + "/empty").c_str(), 0777), 0);
  // The names are created out of order and with mixed letter case, so sorting and case-insensitive
  // extensions are both tested. The content is a single byte, since expansion sorts files into
  // images and videos by name.
  for (const char* name : {"b.png", "a.JPG", "c.jpeg", ".hidden.png", "notes.txt", "clip.MP4"}) {
    ASSERT_TRUE(write_bytes_file(dir + "/" + name, {1}));
  }
  using K = seg_tool::SourceKind;
  using I = seg_tool::InputKind;
  // A folder yields just the files with a known image or video extension, while "*" also takes
  // notes.txt, as an image, because the user's pattern named it. Both leave out hidden files and
  // folders. A plain path that does not exist is passed on without an error, and --video overrides
  // the extension.
  const struct {
    std::vector<seg_tool::Input> inputs;
    std::vector<std::pair<K, std::string>> sources;  // paths after dir + "/"
    size_t errors;
  } cases[] = {
      {{{I::kAuto, dir}}, {{K::kImage, "a.JPG"}, {K::kImage, "b.png"}, {K::kImage, "c.jpeg"}, {K::kVideo, "clip.MP4"}}, 0},
      {{{I::kAuto, dir + "/*.png"}}, {{K::kImage, "b.png"}}, 0},
      {{{I::kAuto, dir + "/*"}},
       {{K::kImage, "a.JPG"}, {K::kImage, "b.png"}, {K::kImage, "c.jpeg"}, {K::kVideo, "clip.MP4"},
        {K::kImage, "notes.txt"}},
       0},
      {{{I::kAuto, dir + "/clip.MP4"}, {I::kAuto, dir + "/missing.png"}, {I::kVideo, dir + "/notes.txt"}},
       {{K::kVideo, "clip.MP4"}, {K::kImage, "missing.png"}, {K::kVideo, "notes.txt"}},
       0},
      {{{I::kAuto, dir + "/empty"}, {I::kAuto, dir + "/*.gif"}, {I::kAuto, dir + "/b.png"}}, {{K::kImage, "b.png"}}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> errors;
    const std::vector<seg_tool::Source> got = seg_tool::expand_inputs(c.inputs, &errors);
    // In the last row the empty folder and the unmatched glob give one error each, yet b.png after
    // them is still expanded: a bad input does not stop the rest.
    EXPECT_EQ(errors.size(), c.errors) << c.inputs[0].arg;
    ASSERT_EQ(got.size(), c.sources.size()) << c.inputs[0].arg;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.sources[i].first) << got[i].path;
      EXPECT_EQ(got[i].path, dir + "/" + c.sources[i].second);
    }
  }
  std::vector<std::string> errors;
  const std::vector<seg_tool::Source> cameras =
      seg_tool::expand_inputs({{I::kAuto, "/dev/video7"}, {I::kCamera, "2"}}, &errors);
  ASSERT_EQ(cameras.size(), 2u);
  // A /dev/video path becomes a camera even when it is given as an ordinary input.
  EXPECT_EQ(cameras[0].kind, K::kCamera);
  EXPECT_EQ(cameras[1].kind, K::kCamera);
  // Emptied so that the comparison below sees the messages of the next call alone.
  errors.clear();
  seg_tool::expand_inputs({{I::kAuto, dir + "/empty"}, {I::kAuto, dir + "/*.gif"}}, &errors);
  // One message per failed input, in input order, each quoting the path or pattern as it was
  // given.
  EXPECT_EQ(errors, (std::vector<std::string>{"no images or videos in folder '" + dir + "/empty'",
                                               "no files match '" + dir + "/*.gif'"}));
}

TEST(SegToolSources, OutputNamesAreStemsMadeUnique) {
  using K = seg_tool::SourceKind;
  // "x" is free for the first source, so b/x.jpg becomes "x-2". The file that is really called
  // x-2.png then finds its name taken and becomes "x-2-2". The last source repeats the first and
  // still needs its own output, so it gets the next free number, "x-3".
  const std::vector<seg_tool::Source> sources = {
      {K::kImage, "a/x.png"}, {K::kImage, "b/x.jpg"},   {K::kImage, "x-2.png"}, {K::kVideo, "clips/walk.avi"},
      {K::kCamera, "0"},      {K::kCamera, "/dev/video2"}, {K::kImage, "README"}, {K::kImage, "d/.profile"},
      {K::kImage, "a/x.png"}};
  // A camera number gets the prefix "camera", while a device path uses its last part. The leading
  // dot of ".profile" does not start an extension, so the name stays whole.
  EXPECT_EQ(seg_tool::output_stems(sources), (std::vector<std::string>{"x", "x-2", "x-2-2", "walk", "camera0",
                                                                       "video2", "README", ".profile", "x-3"}));
}

TEST(SegToolProgress, DoneTotalRateAndTimeLeft) {
  // The rate is done / seconds and the time left is what remains divided by the rate: 5 of 10 in 2
  // s is 2.5 per second, so 2 s are left. At 1 per second, 99999 s is 27:46:39. No time is shown
  // before the first item or after the last. A total of 0 means unknown, so only the count and the
  // rate appear.
  const struct {
    size_t done, total;
    double seconds;
    const char* line;
  } cases[] = {
      {0, 10, 0.0, "0/10  0.0 per second"},
      {5, 10, 2.0, "5/10  2.5 per second  0:02 left"},
      {10, 10, 4.0, "10/10  2.5 per second"},
      {1, 100000, 1.0, "1/100000  1.0 per second  27:46:39 left"},
      {3, 0, 1.5, "3 done  2.0 per second"},
      {2, 9, 4.0, "2/9  0.5 per second  0:14 left"},
  };
  for (const auto& c : cases) EXPECT_EQ(seg_tool::progress_line(c.done, c.total, c.seconds), c.line);
}

TEST(SegToolProgress, SummaryCountsAndMeanAndMedianPerPhase) {
  seg_tool::RunTimings t;
  // The values are out of order, so the median needs a sort: 1, 2, 6 has mean 3 and median 2.
  // preprocess gets half of each, which gives 1.5 and 1.
  for (double v : {1.0, 6.0, 2.0}) {
    vantra_result r = {};
    r.preprocess_ms = v / 2.0;
    r.inference_ms = 0.0;
    r.postprocess_ms = v;
    r.total_ms = v;
    t.add(r);
  }
  seg_tool::RunCounts c;
  c.inputs = 3;
  c.failed = 1;
  c.objects = 9;
  c.seconds = 0.5;
  // The column widths and the three decimals are part of the expected text. A phase that took no
  // time still gets its row.
  EXPECT_EQ(seg_tool::summary_text(c, t),
            "\nsummary: 3 inputs run, 1 failed, 9 objects, 0.50 s\n"
            "  phase               mean      median   (ms over 3 runs)\n"
            "  preprocess         1.500       1.000\n"
            "  inference          0.000       0.000\n"
            "  postprocess        3.000       2.000\n"
            "  total              3.000       2.000\n");
  c.interrupted = true;
  // With no timings added, the table is left out and only the count line remains, here with the
  // mark for a run that was cut short.
  EXPECT_EQ(seg_tool::summary_text(c, seg_tool::RunTimings()), "\nsummary: 3 inputs run, 1 failed, 9 objects, 0.50 s, interrupted\n");
}

TEST(SegToolTimings, MinMedianMeanMax) {
  // The input is unsorted, so reading the middle or the ends by position would give wrong values.
  const seg_tool::TimingStats odd = seg_tool::timing_stats({5.0, 1.0, 3.0});
  EXPECT_EQ(odd.min, 1.0);
  EXPECT_EQ(odd.median, 3.0);
  EXPECT_EQ(odd.mean, 3.0);
  EXPECT_EQ(odd.max, 5.0);
  const seg_tool::TimingStats even = seg_tool::timing_stats({4.0, 1.0, 2.0, 8.0});
  // Sorted, the values are 1, 2, 4, 8, so the median is (2 + 4) / 2 = 3 and the mean 15 / 4 =
  // 3.75. Both are exact in binary, so they can be compared without a tolerance.
  EXPECT_EQ(even.median, 3.0);  // mean of the two middle values
  EXPECT_EQ(even.mean, 3.75);
  EXPECT_EQ(even.max, 8.0);
}


// The names in a folder, sorted; to show that a failed write leaves no temporary file.
std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    // Only the two standard entries are skipped. Other names with a leading dot must stay in the
    // list, because OutputFile gives its temporary file such a name.
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  ::closedir(d);
  // readdir returns entries in no fixed order, so they are sorted before tests compare them with a
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the file as bytes, so the comparison covers its exact content, line endings included.
std::string text_of(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// A file size limit for one scope, with SIGXFSZ ignored: writes past it fail with EFBIG,
// as they would on a full file system.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit takes effect, because the default action of SIGXFSZ
  // ends the process. Only the soft limit is lowered; the hard one stays, so the destructor may
  // raise the soft limit again without special rights.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse order: while the low limit is still in force, the signal stays ignored.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(SegToolWrite, WholeFilesReplaceTheOldOneOnlyWhenEveryByteIsWritten) {
  const std::string folder = test_temp_path("-out");
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  const std::string path = folder + "/r.json";
  std::string why;
  // The first call creates the file and the second replaces a shorter one. The folder listing
  // afterwards must show no temporary file beside it.
  ASSERT_TRUE(seg_tool::write_whole_file(path, "old", &why)) << why;
  ASSERT_TRUE(seg_tool::write_whole_file(path, "new text", &why)) << why;
  EXPECT_EQ(text_of(path), "new text");
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"r.json"});

  // A write that fails past the first bytes: the old file stays whole, nothing else is left.
  {
    // 100000 bytes against a limit of 4096 makes the write fail after it has begun. The limit
    // holds for the whole process, so the scope ends before the results are checked.
    const FileSizeLimit limit(4096);
    EXPECT_FALSE(seg_tool::write_whole_file(path, std::string(100000, 'x'), &why));
  }
  EXPECT_EQ(why, std::strerror(EFBIG));
  EXPECT_EQ(text_of(path), "new text");
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"r.json"});

  // A link is written through: its target replaced, the link kept.
  const std::string target = folder + "/target.json";
  ASSERT_TRUE(seg_tool::write_whole_file(target, "t", &why));
  // The link text is relative, so it is resolved from the folder of the link and not from the
  // working directory of the test.
  ASSERT_EQ(::symlink("target.json", (folder + "/link.json").c_str()), 0);
  ASSERT_TRUE(seg_tool::write_whole_file(folder + "/link.json", "through the link", &why)) << why;
  EXPECT_EQ(text_of(target), "through the link");
  struct stat st;
  // lstat looks at the link itself, where stat would follow it. Had the new file simply been
  // renamed over the link, this would find a regular file.
  ASSERT_EQ(::lstat((folder + "/link.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // Devices are written in place; a full one fails at the flush.
  EXPECT_TRUE(seg_tool::write_whole_file("/dev/null", "nothing", &why)) << why;
  // /dev/full is the Linux device on which writes fail with "no space left". Small writes stay in
  // a buffer at first, so the error has to be picked up when the buffer is flushed.
  EXPECT_FALSE(seg_tool::write_whole_file("/dev/full", "x", &why));
  EXPECT_EQ(why, std::strerror(ENOSPC));
  // The parent folder has to exist already; it is not created. Naming a folder as the output is an
  // error too.
  EXPECT_FALSE(seg_tool::write_whole_file(folder + "/missing/r.json", "x", &why));
  EXPECT_EQ(why, std::strerror(ENOENT));
  EXPECT_FALSE(seg_tool::write_whole_file(folder, "x", &why));
  EXPECT_EQ(why, std::strerror(EISDIR));
}

TEST(SegToolWrite, AnOutputFileNotCommittedLeavesNothing) {
  const std::string folder = test_temp_path("-out");
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  std::string why;
  {
    // The object leaves this scope without being committed, so its destructor has to remove what
    // it wrote.
    seg_tool::OutputFile f;
    ASSERT_TRUE(f.open(folder + "/lines.jsonl", &why)) << why;
    f.write("{}\n");
    EXPECT_EQ(f.bytes(), 3u);
    // During writing, the data is under a hidden temporary name in the same folder, and the final
    // name does not exist yet. 13 is the length of the prefix ".lines.jsonl.", and the rest of the
    // name is left open.
    ASSERT_EQ(folder_names(folder).size(), 1u);
    EXPECT_EQ(folder_names(folder)[0].compare(0, 13, ".lines.jsonl."), 0);
  }
  EXPECT_TRUE(folder_names(folder).empty());

  // A temporary name keeps the extension, for writers that choose the format by it.
  const std::string temporary = seg_tool::reserve_temporary(folder + "/clip.avi", &why);
  ASSERT_FALSE(temporary.empty()) << why;
  EXPECT_EQ(temporary.substr(temporary.size() - 4), ".avi");
  // Moves the finished file to its final name. The listing below then holds a single entry, so the
  // temporary name is gone as well.
  ASSERT_TRUE(seg_tool::place_file(temporary, folder + "/clip.avi", &why)) << why;
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"clip.avi"});
}

TEST(SegToolWrite, VideosMustHoldTheBytesTheirHeaderCounts) {
  const std::string path = test_temp_path(".avi");
  std::string why;
  // A RIFF file states its size in the four little-endian bytes after the tag, not counting the
  // first 8 bytes: 12 + 8 = 20, which is the length of this array.
  std::vector<uint8_t> avi = {'R', 'I', 'F', 'F', 12, 0, 0, 0, 'A', 'V', 'I', ' ', 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(write_bytes_file(path, avi));
  EXPECT_TRUE(seg_tool::check_written_video(path, &why)) << why;
  // The header still promises 20 bytes but only 16 are left, as when the writer ran out of space.
  avi.resize(16);
  ASSERT_TRUE(write_bytes_file(path, avi));
  EXPECT_FALSE(seg_tool::check_written_video(path, &why));
  EXPECT_EQ(why, "the video is incomplete (16 of 20 bytes)");
  // An empty file has no header to compare with, so it has a message of its own.
  ASSERT_TRUE(write_bytes_file(path, {}));
  EXPECT_FALSE(seg_tool::check_written_video(path, &why));
  EXPECT_EQ(why, "the video writer wrote nothing");
}

TEST(SegToolOutputNames, OutputsNamingInputsOrEachOtherAreFound) {
  const std::string folder = test_temp_path("-names");
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0777), 0);
  const std::string image = folder + "/a.png";
  ASSERT_TRUE(write_bytes_file(image, {1}));
  // The symbolic link and the hard link both lead to the image. The hard link has a path of its
  // own and points to nothing by name, so comparing paths is not enough to find it.
  ASSERT_EQ(::symlink("a.png", (folder + "/link.png").c_str()), 0);
  ASSERT_EQ(::link(image.c_str(), (folder + "/hard.png").c_str()), 0);
  using F = seg_tool::NamedFile;
  // Path and label only: without the flag that marks an output, the entry counts as an input. The
  // label appears in the message.
  const F input{image, "image"};
  // The first flag marks an output and the second a file made in the --out-dir folder, for which
  // the advice is to change the folder and not the name. When two outputs clash, the later one is
  // named first. Empty paths are passed over, so options that were not given cannot clash with
  // each other.
  const struct {
    std::vector<F> files;
    std::string clash;  // empty: none
  } cases[] = {
      {{input, {folder + "/o.png", "--out", true}, {folder + "/r.json", "--json", true}}, ""},
      {{input, {folder + "/sub/../a.png", "--out", true}},
       "--out '" + folder + "/sub/../a.png' would replace the image '" + image + "': give the output another name"},
      {{input, {folder + "/link.png", "--out", true}}, "--out '" + folder + "/link.png' would replace the image '" +
                                                          image + "': give the output another name"},
      {{input, {folder + "/hard.png", "--out", true}}, "--out '" + folder + "/hard.png' would replace the image '" +
                                                          image + "': give the output another name"},
      {{input, {image, "the --out-dir file", true, true}},
       "output '" + image + "' would replace an input: give --out-dir a folder of its own"},
      // Outputs that do not exist yet: the same name however it is spelled.
      {{{folder + "/r.json", "--json", true}, {folder + "/sub/../r.json", "--coco", true}},
       "--coco '" + folder + "/sub/../r.json' and --json '" + folder + "/r.json' name the same file: give each "
       "output its own name"},
      // Devices are not replaced by writing: two outputs may share one.
      {{input, {"/dev/null", "--json", true}, {"/dev/null", "--coco", true}}, ""},
      {{{"", "label file"}, {"", "--out", true}}, ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(seg_tool::find_output_clash(cases[i].files), cases[i].clash) << "case " << i;
  }
}

TEST(SegToolImageHeader, SizesFromPngAndJpegHeadersAndTheBudget) {
  // Width and height are stored with the high byte first: 0x49D4 = 73 * 256 + 212 = 18900.
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                    0, 0, 0x49, 0xD4, 0, 0, 0x49, 0xD4, 8, 2, 0, 0, 0};  // 18900 x 18900
  // Start of image, an application segment, fill bytes, then a frame header of
  // 26700 x 20000 (height first).
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 'x', 'y', 0xFF, 0xFF, 0xFF, 0xC2,
                                     0, 11, 8, 0x4E, 0x20, 0x68, 0x4C, 3, 1, 0x11, 0};
  // The PNG has its width in bytes 16 to 19 and its height in 20 to 23, so the first 20 bytes lack
  // the height. The JPEG cut at 14 ends just after the length of the frame header, before either
  // size.
  const struct {
    std::vector<uint8_t> bytes;
    bool found;
    uint32_t width, height;
  } cases[] = {
      {png, true, 18900, 18900},
      {jpeg, true, 26700, 20000},
      {std::vector<uint8_t>(png.begin(), png.begin() + 20), false, 0, 0},    // cut in the IHDR chunk
      {std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 14), false, 0, 0},  // cut in the frame header
      {{0xFF, 0xD8, 0xFF, 0xDA, 0, 2}, false, 0, 0},                          // scan data before any frame
      {{'G', 'I', 'F', '8', '9', 'a'}, false, 0, 0},
      {{}, false, 0, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const std::string path = test_temp_path(".img");
    ASSERT_TRUE(write_bytes_file(path, cases[i].bytes));
    uint32_t w = 0, h = 0;
    EXPECT_EQ(seg_tool::read_image_header_size(path, &w, &h), cases[i].found) << "case " << i;
    // The sizes are compared only when the header was read; after a failure nothing is expected of
    // w and h.
    if (cases[i].found) {
      EXPECT_EQ(std::make_pair(w, h), std::make_pair(cases[i].width, cases[i].height)) << i;
    }
  }

  // 26700 * 26700 = 712890000 is over the default budget of 200000000, so the reason is returned,
  // with the name of the variable that changes the budget.
  EXPECT_EQ(seg_tool::pixel_budget_refusal(26700, 26700, kDefaultMaxImagePixels),
            "is 26700x26700 (712890000 pixels), more than the 200000000 pixels an image may have "
            "(VANTRA_MAX_IMAGE_PIXELS)");
  // 20000 * 10000 is exactly the budget, and that is still allowed; an empty string means no
  // refusal.
  EXPECT_EQ(seg_tool::pixel_budget_refusal(20000, 10000, kDefaultMaxImagePixels), "");
  // 65535 * 65535 = 4294836225 does not fit a signed 32-bit integer, so the product has to be
  // formed in a wider type.
  EXPECT_EQ(seg_tool::pixel_budget_refusal(65535, 65535, 4294836225ull), "");
  // A value that is not a positive whole number, such as "0", "-5" or "12x", falls back to the
  // default instead of turning the limit off. The last value needs more than 32 bits.
  const struct {
    const char* value;
    uint64_t budget;
  } budgets[] = {{nullptr, kDefaultMaxImagePixels}, {"1000", 1000}, {"0", kDefaultMaxImagePixels},
                 {"-5", kDefaultMaxImagePixels},   {"12x", kDefaultMaxImagePixels}, {"", kDefaultMaxImagePixels},
                 {"900000000000", 900000000000ull}};
  for (const auto& b : budgets) {
    const ScopedEnv env("VANTRA_MAX_IMAGE_PIXELS", b.value);
    EXPECT_EQ(max_image_pixels(), b.budget) << (b.value != nullptr ? b.value : "unset");
  }
}

// Ground truth read as a stream: nesting and size bounded, whatever the document holds
// besides the two lists.
TEST(SegToolCoco, GroundTruthNestingAndSizeAreBounded) {
  // 100000 levels would exhaust the stack of a parser that calls itself for each level, so the
  // bound must act while reading.
  const std::string deep_array = std::string(100000, '[') + std::string(100000, ']');
  std::string deep_object;
  // Each opening is 5 characters long, so the first 500000 characters of the text are openings
  // alone. The last case below cuts there to get a document that is never closed.
  for (int i = 0; i < 100000; ++i) deep_object += "{\"a\":";
  deep_object += "1" + std::string(100000, '}');
  // Here the deep value sits inside an image entry, so the bound has to hold within the lists the
  // parser reads as well as in the values it skips.
  const std::string inside = R"({"images": [{"id": 1, "file_name": "a.png", "x": )" + deep_object +
                             R"(}], "categories": [{"id": 3}]})";
  // The document's object is level 1: 63 lists inside it reach the limit, 64 pass it.
  auto nested_in_document = [](int lists) {
    return R"({"images": [], "categories": [], "x": )" + std::string(lists, '[') + std::string(lists, ']') + "}";
  };
  // The plain deep array is refused for not being an object, before its depth matters. The
  // unclosed text reports the depth, because the limit is reached long before its end.
  const struct {
    std::string text;
    const char* why;  // null: accepted
  } cases[] = {
      {R"({"images": [], "categories": [], "x": )" + deep_array + "}", "nested deeper than 64 levels"},
      {inside, "nested deeper than 64 levels"},
      {nested_in_document(seg_tool::kMaxCocoGtDepth - 1), nullptr},
      {nested_in_document(seg_tool::kMaxCocoGtDepth), "nested deeper than 64 levels"},
      {deep_array, "not a JSON object"},  // refused at its first byte
      {deep_object.substr(0, 500000), "nested deeper than 64 levels"},  // never closed
  };
  seg_tool::CocoGroundTruth gt;
  std::string why;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const bool ok = seg_tool::parse_coco_gt(cases[i].text, &gt, &why);
    EXPECT_EQ(ok, cases[i].why == nullptr) << "case " << i << ": " << why;
    // Only a refused document has a reason to compare.
    if (cases[i].why != nullptr) {
      EXPECT_EQ(why, cases[i].why) << "case " << i;
    }
  }

  // A key given twice: the last counts. Other values of any kind are passed over.
  ASSERT_TRUE(seg_tool::parse_coco_gt(
      R"({"images": {"not": "a list"}, "annotations": [{"segmentation": [[1.5, 2]], "id": 1}],
          "images": [{"id": "x", "file_name": 3, "id": 4, "file_name": "b.png", "extra": [{"id": 9}]}],
          "categories": [{"id": 2}, {"id": 1, "supercategory": {"id": "x"}}], "info": null})",
      &gt, &why))
      << why;
  // The first "images" is an object and is replaced by the list that follows. Within the entry the
  // later id 4 and name "b.png" win over "x" and 3, and the id 9 nested in "extra" is not taken
  // for the image's own.
  EXPECT_EQ(gt.image_ids, (std::map<std::string, int64_t>{{"b.png", 4}}));
  // Given as 2, 1 and stored as 1, 2. The id inside "supercategory" belongs to another object and
  // is ignored.
  EXPECT_EQ(gt.category_ids, (std::vector<int64_t>{1, 2}));
  // The last value counts here too: a good list followed by the number 1 is refused.
  EXPECT_FALSE(seg_tool::parse_coco_gt(R"({"images": [], "categories": [], "images": 1})", &gt, &why));
  EXPECT_EQ(why, "no \"images\" list");
  EXPECT_FALSE(seg_tool::parse_coco_gt(R"({"images": [7], "categories": []})", &gt, &why));
  EXPECT_EQ(why, "an image without an integer \"id\" and a \"file_name\"");
  // Text after the closing brace makes the whole document invalid, even though both lists were
  // already read.
  EXPECT_FALSE(seg_tool::parse_coco_gt(R"({"images": [], "categories": []} x)", &gt, &why));
  EXPECT_EQ(why, "not a JSON object");

  // A file larger than the bound is refused by its size, before a byte is read.
  const std::string big = test_temp_path(".json");
  FILE* f = std::fopen(big.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // One byte over the limit, set through the file size alone, without writing the data.
  ASSERT_EQ(::ftruncate(::fileno(f), static_cast<off_t>(seg_tool::kMaxCocoGtBytes + 1)), 0);
  std::fclose(f);
  EXPECT_FALSE(seg_tool::read_coco_gt(big, &gt, &why));
  EXPECT_EQ(why, "larger than 536870912 bytes");
  // Removed so that the next call meets a missing file under the same path.
  std::remove(big.c_str());
  EXPECT_FALSE(seg_tool::read_coco_gt(big, &gt, &why));
  EXPECT_EQ(why, "No such file or directory");
}

TEST(SegToolOverlay, LabelsAreDrawnUpToSixtyThreeBytesCutAtACharacter) {
  // One byte short of the limit, so whatever follows begins at byte 63.
  const std::string a62(62, 'a');
  // "é" takes two bytes and "€" three. After 61 letters, "€" would fill bytes 62 to 64 and is
  // dropped whole; after 60 letters it ends exactly at byte 63 and stays. Bytes that only continue
  // a character, with no start byte before them, offer no boundary to cut at, so the plain limit
  // applies.
  const struct {
    std::string label;
    std::string drawn;
  } cases[] = {
      {"person", "person"},
      {std::string(63, 'a'), std::string(63, 'a')},
      {std::string(40000000, 'a'), std::string(63, 'a')},
      {a62 + "\xC3\xA9", a62},                       // é would end past byte 63
      {a62 + "b\xC3\xA9", a62 + "b"},                // the cut falls between characters
      {a62.substr(1) + "\xE2\x82\xAC" + "x", a62.substr(1)},  // € across the cut
      {a62.substr(2) + "\xE2\x82\xAC" + "x", a62.substr(2) + "\xE2\x82\xAC"},
      {a62 + "\x80\x80\x80\x80", a62 + "\x80"},      // stray continuation bytes: cut at 63
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(seg_tool::overlay_label(cases[i].label), cases[i].drawn) << "case " << i;
  }

  // The overlay of a long label is the overlay of its first 63 bytes.
  std::unique_ptr<vantra_result> r(new vantra_result());
  r->object_count = 1;
  r->objects[0].class_id = 1;
  r->objects[0].score = 0.5f;
  r->objects[0].box_x = 10;
  r->objects[0].box_y = 30;
  r->objects[0].box_w = 50;
  r->objects[0].box_h = 20;
  // The letters change exactly after byte 63, so drawing even one character too many would add an
  // x to the picture.
  const std::string long_label = std::string(63, 'w') + std::string(100000, 'x');
  // Two black images of 320 x 240 pixels with three bytes each. Everything but the label is equal,
  // so any difference comes from the text.
  std::vector<uint8_t> drawn(320 * 240 * 3, 0), wanted(320 * 240 * 3, 0);
  seg_tool::draw_overlay(drawn.data(), 320, 240, *r, {long_label});
  seg_tool::draw_overlay(wanted.data(), 320, 240, *r, {std::string(63, 'w')});
  EXPECT_TRUE(drawn == wanted);
}

}  // namespace

namespace {

TEST(SegToolSources, RecursiveFoldersDoubleStarGlobsListFilesAndStreams) {
  const std::string dir = test_temp_path("-tree");
  // The empty name creates the top folder itself. Parents come before their subfolders, because
  // mkdir creates one level at a time.
  for (const char* sub : {"", "/a", "/a/deep", "/b", "/.hidden"}) ASSERT_EQ(::mkdir((dir + sub).c_str(), 0777), 0);
  // Among them are a .txt file and an image in a hidden folder, neither of which the recursive
  // walk may return.
  for (const char* name : {"top.png", "a/one.jpg", "a/deep/two.webp", "a/deep/clip.avi", "b/three.TIFF", "b/skip.txt",
                           ".hidden/no.png"}) {
    ASSERT_TRUE(write_bytes_file(dir + "/" + name, {1}));
  }
  // A list: relative entries from the list's folder, a comment, a blank line, a URL, a glob
  // and a list in the list (an image then, never expanded).
  ASSERT_TRUE(write_bytes_file(dir + "/b/inputs.txt",
                               {'#', ' ', 'x', '\n', '.', '.', '/', 't', 'o', 'p', '.', 'p', 'n', 'g', '\r', '\n', '\n',
                                ' ', 'r', 't', 's', 'p', ':', '/', '/', 'c', 'a', 'm', '/', 'l', 'i', 'v', 'e', '\n',
                                '.', '.', '/', 'a', '/', '*', '.', 'j', 'p', 'g', '\n', 's', 'k', 'i', 'p', '.', 't',
                                'x', 't', '\n'}));
  using K = seg_tool::SourceKind;
  using I = seg_tool::InputKind;
  // The recursive walk lists the files of a folder before those of its subfolders, so a/one.jpg
  // precedes a/deep. A "**" glob sorts by the whole path, which puts a/deep first. "**" also
  // matches no folder at all, as top.png shows. Entries of a list keep the list's folder in front
  // and are not shortened: "b/../top.png".
  const struct {
    std::vector<seg_tool::Input> inputs;
    bool recursive;
    std::vector<std::pair<K, std::string>> sources;  // paths after dir + "/", URLs whole
  } cases[] = {
      {{{I::kAuto, dir}}, false, {{K::kImage, "top.png"}}},
      {{{I::kAuto, dir}},
       true,
       {{K::kImage, "top.png"}, {K::kImage, "a/one.jpg"}, {K::kVideo, "a/deep/clip.avi"}, {K::kImage, "a/deep/two.webp"},
        {K::kImage, "b/three.TIFF"}}},
      {{{I::kAuto, dir + "/**/*.jpg"}}, false, {{K::kImage, "a/one.jpg"}}},
      {{{I::kAuto, dir + "/**/t*"}}, false, {{K::kImage, "a/deep/two.webp"}, {K::kImage, "b/three.TIFF"}, {K::kImage, "top.png"}}},
      {{{I::kAuto, dir + "/a/**"}}, false, {{K::kVideo, "a/deep/clip.avi"}, {K::kImage, "a/deep/two.webp"}, {K::kImage, "a/one.jpg"}}},
      {{{I::kAuto, dir + "/b/inputs.txt"}},
       false,
       {{K::kImage, "b/../top.png"}, {K::kStream, "rtsp://cam/live"}, {K::kImage, "b/../a/one.jpg"}, {K::kImage, "b/skip.txt"}}},
      {{{I::kAuto, "http://127.0.0.1:8080/video.mjpg"}, {I::kAuto, "https://host/x.m3u8"}},
       false,
       {{K::kStream, "http://127.0.0.1:8080/video.mjpg"}, {K::kStream, "https://host/x.m3u8"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> errors;
    // The third argument turns on the walk into subfolders; without it, as in the first row, only
    // the top level is read.
    const std::vector<seg_tool::Source> got = seg_tool::expand_inputs(c.inputs, &errors, c.recursive);
    EXPECT_TRUE(errors.empty()) << c.inputs[0].arg << ": " << (errors.empty() ? "" : errors[0]);
    ASSERT_EQ(got.size(), c.sources.size()) << c.inputs[0].arg;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.sources[i].first) << got[i].path;
      const std::string& want = c.sources[i].second;
      // A URL must come through unchanged, while all other expected names are relative to the test
      // folder.
      EXPECT_EQ(got[i].path, want.find("://") != std::string::npos ? want : dir + "/" + want);
    }
  }
  // An empty list and a stream's output name.
  ASSERT_TRUE(write_bytes_file(dir + "/empty.txt", {'#', '\n'}));
  std::vector<std::string> errors;
  // The file holds just a comment, so it yields no source and one error.
  EXPECT_TRUE(seg_tool::expand_inputs({{I::kAuto, dir + "/empty.txt"}}, &errors).empty());
  EXPECT_EQ(errors, (std::vector<std::string>{"list file '" + dir + "/empty.txt' names no inputs"}));
  // The output name of a stream is the last part of its URL path without the extension.
  EXPECT_EQ(seg_tool::output_stems({{K::kStream, "http://127.0.0.1:8080/clip.avi"}}), (std::vector<std::string>{"clip"}));
}

TEST(SegToolOptions, OutputAndDrawingOptions) {
  seg_tool::Options o;
  std::string error;
  // All of these except --line-width are plain switches. --out-dir is part of the command line
  // because --save-txt and --save-crop are refused without it.
  ASSERT_EQ(parse({"--model", "m", "i.jpg", "--out-dir", "d", "--save-txt", "--save-crop", "--line-width=3",
                   "--hide-labels", "--hide-conf", "--hide-boxes", "--hide-masks", "--recursive", "--verbose"},
                  &o, &error),
            seg_tool::ParseStatus::kRun)
      << error;
  EXPECT_TRUE(o.save_txt && o.save_crop && o.hide_labels && o.hide_conf && o.hide_boxes && o.hide_masks &&
              o.recursive && o.verbose);
  EXPECT_EQ(o.line_width, 3);
  // The first two rows are complete apart from the missing output folder. The line width is tested
  // just outside both ends of its range.
  const struct {
    std::vector<const char*> args;
    const char* message;
  } cases[] = {
      {{"--model", "m", "i.jpg", "--save-txt"}, "--save-txt writes into the output folder: give --out-dir DIR"},
      {{"--model", "m", "i.jpg", "--save-crop"}, "--save-crop writes into the output folder: give --out-dir DIR"},
      {{"--line-width", "0"}, "option --line-width needs a whole number from 1 to 64, not '0'"},
      {{"--line-width", "65"}, "option --line-width needs a whole number from 1 to 64, not '65'"},
      {{"--hide-conf=1"}, "option --hide-conf takes no value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.args, &o, &error), seg_tool::ParseStatus::kError) << c.message;
    EXPECT_EQ(error, c.message);
  }
}

// YOLO label lines from the outlines (the largest part of a mask, normalised by the image
// size), crop rectangles and folder names.
TEST(SegToolShapes, LabelLinesCropsAndFolderNames) {
  // Row by row, 10 pixels wide and 6 high, so pixel (x, y) is at y * 10 + x.
  std::vector<uint8_t> mask(10 * 6, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) mask[y * 10 + x] = 255;  // a 5 x 4 block
  mask[5 * 10 + 9] = 255;                                // and a lone pixel: too small for a polygon
  // The second object is a single pixel. It has no part large enough for a polygon, so it must not
  // add a line to the text.
  std::vector<uint8_t> dot(1, 255);
  std::unique_ptr<vantra_result> r(new vantra_result());
  r->object_count = 2;
  vantra_object& o = r->objects[0];
  o.class_id = 7;
  o.mask_data = mask.data();
  o.mask_width = o.mask_stride = 10;
  o.mask_height = 6;
  // The offsets place the mask in the image, so the block covers x from 20 to 24 and y from 10 to
  // 13.
  o.mask_offset_x = 20;
  o.mask_offset_y = 10;
  o.box_x = 19.5f;
  o.box_y = 9.2f;
  o.box_w = 6.0f;
  // Far taller than the image, so the crop has to be cut at the bottom edge.
  o.box_h = 500.0f;
  vantra_object& lone = r->objects[1];
  lone.class_id = 3;
  lone.mask_data = dot.data();
  lone.mask_width = lone.mask_height = lone.mask_stride = 1;
  // The corners are the outermost pixels of the block divided by the image size: 20 / 100 = 0.2,
  // 24 / 100 = 0.24, 10 / 50 = 0.2 and 13 / 50 = 0.26. The lone pixel at (9, 5) of the mask leaves
  // no trace.
  EXPECT_EQ(seg_tool::yolo_segment_text(*r, 100, 50),
            "7 0.200000 0.200000 0.200000 0.260000 0.240000 0.260000 0.240000 0.200000\n");
  const seg_tool::CropRect c = seg_tool::crop_rect(o, 100, 50);
  // The box is widened to whole pixels and then cut to the image. Left 19.5 becomes 19 and right
  // 25.5 becomes 26, a width of 7. Top 9.2 becomes 9 and bottom 509.2 is cut to 50, a height of
  // 41.
  EXPECT_EQ(std::vector<int>({c.x, c.y, c.width, c.height}), std::vector<int>({19, 9, 7, 41}));
  // lone refers to the object inside the result. Its box now starts at 200, beyond the image width
  // of 100, and a width of 0 tells the caller that there is nothing to crop.
  lone.box_x = 200;
  lone.box_w = 10;
  EXPECT_EQ(seg_tool::crop_rect(lone, 100, 50).width, 0);
  EXPECT_EQ(seg_tool::crop_folder_name("traffic light"), "traffic light");
  // The slash would start a subfolder, so it is replaced, and so is the line feed; a space, as in
  // "traffic light", is kept.
  EXPECT_EQ(seg_tool::crop_folder_name("a/b\n"), "a_b_");
  // ".." would lead out of the output folder and an empty name would name no folder, so both
  // become "_".
  EXPECT_EQ(seg_tool::crop_folder_name(".."), "_");
  EXPECT_EQ(seg_tool::crop_folder_name(""), "_");
}

}  // namespace
