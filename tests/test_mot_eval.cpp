// The tracking figures on tiny sequences worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "tools/seg_mot_eval.h"

namespace {

MotBox at(int id, double x, double w = 10) { return MotBox{id, x, 0, w, 10}; }

struct EvalCase {
  const char* name;
  std::vector<MotFrame> frames;
  long matches, misses, false_positives, id_switches, fragmentations;
  double mota, idf1;
};

TEST(MotEval, HandWorkedSequences) {
  const std::vector<EvalCase> cases = {
      {"perfect", {{{at(1, 0), at(2, 50)}, {at(7, 0), at(8, 50)}}, {{at(1, 2), at(2, 52)}, {at(7, 2), at(8, 52)}}},
       4, 0, 0, 0, 0, 1.0, 1.0},
      // One object, its track id changes after two frames: one switch; the best single id
      // covers half the frames.
      {"switch", {{{at(1, 0)}, {at(5, 0)}}, {{at(1, 1)}, {at(5, 1)}}, {{at(1, 2)}, {at(6, 2)}}, {{at(1, 3)}, {at(6, 3)}}},
       4, 0, 0, 1, 0, 0.75, 0.5},
      // Missed in the middle frame: a miss and a fragmentation, no switch.
      {"gap", {{{at(1, 0)}, {at(3, 0)}}, {{at(1, 0)}, {at(3, 0)}}, {{at(1, 0)}, {}}, {{at(1, 0)}, {at(3, 0)}}, {{at(1, 0)}, {at(3, 0)}}},
       4, 1, 0, 0, 1, 0.8, 8.0 / 9.0},
      // A track on nothing, and one too far off its object (IoU 1/3): two false positives
      // and a miss.
      {"false positive", {{{at(1, 0)}, {at(2, 0), at(9, 100)}}, {{at(1, 0)}, {at(2, 5)}}}, 1, 1, 2, 0, 0, -0.5, 0.4},
      // Last frame's pair still overlaps enough: it is kept though another track fits better.
      {"kept pair", {{{at(1, 0)}, {at(4, 0)}}, {{at(1, 0)}, {at(4, 3), at(5, 0)}}}, 2, 0, 1, 0, 0, 0.5, 0.8},
  };
  for (const EvalCase& c : cases) {
    const MotFigures f = evaluate_mot(c.frames);
    EXPECT_EQ(f.matches, c.matches) << c.name;
    EXPECT_EQ(f.misses, c.misses) << c.name;
    EXPECT_EQ(f.false_positives, c.false_positives) << c.name;
    EXPECT_EQ(f.id_switches, c.id_switches) << c.name;
    EXPECT_EQ(f.fragmentations, c.fragmentations) << c.name;
    EXPECT_NEAR(f.mota, c.mota, 1e-12) << c.name;
    EXPECT_NEAR(f.idf1, c.idf1, 1e-12) << c.name;
  }
  EXPECT_EQ(evaluate_mot({}).truth_boxes, 0);
}

}  // namespace
