// Descending score sort with its carried index array, the inclusive-pixel IoU, and greedy
// suppression per class and across classes.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "postprocess/postprocess.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

std::vector<int> iota_order(size_t n) {
  std::vector<int> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<int>(i);
  return order;
}

TEST(QuickSortIndiceInverse, OrdersScoresDescendingWithTheExactTieOrder) {
  struct Case {
    std::vector<float> scores;
    std::vector<int> order;
  };
  const Case cases[] = {
      {{0.5f, 0.9f, 0.5f, 0.7f}, {1, 3, 2, 0}},  // equal scores end in reverse order
      {{0.3f, 0.6f, 0.6f, 0.3f}, {2, 1, 0, 3}},
      {{0.4f, 0.4f, 0.4f, 0.4f, 0.4f}, {0, 1, 2, 3, 4}},
      {{0.8f}, {0}},
      {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, {4, 3, 2, 1, 0}},
      // A NaN score ranks last instead of stalling the partition.
      {{kNaN, 0.5f, 0.9f}, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    std::vector<float> scores = c.scores;
    std::vector<int> order = iota_order(scores.size());
    quick_sort_indice_inverse(scores, 0, static_cast<int>(scores.size()) - 1, order);
    EXPECT_EQ(order, c.order);
    for (size_t i = 0; i < scores.size(); ++i) {
      const float expected = c.scores[c.order[i]];
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(scores[i]));
      } else {
        EXPECT_EQ(scores[i], expected) << "position " << i;
      }
    }
  }
}

TEST(QuickSortIndiceInverse, ReturnsTheFirstPivotsFinalPosition) {
  std::vector<float> scores = {0.5f, 0.9f, 0.5f, 0.7f};
  std::vector<int> order = iota_order(4);
  EXPECT_EQ(quick_sort_indice_inverse(scores, 0, 3, order), 3);
}

// Already sorted and constant inputs drive the partition to depth n; sorting them on a
// small stack shows the recursion does not follow it.
TEST(QuickSortIndiceInverse, WorstCaseInputsNeedLittleStack) {
  struct Job {
    std::vector<float> descending;
    std::vector<float> constant;
    std::vector<int> order_descending;
    std::vector<int> order_constant;
  } job;
  const int n = 6000;
  for (int i = 0; i < n; ++i) job.descending.push_back(static_cast<float>(n - i));
  job.constant.assign(n, 0.5f);
  job.order_descending = iota_order(n);
  job.order_constant = iota_order(n);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    Job* j = static_cast<Job*>(arg);
    quick_sort_indice_inverse(j->descending, 0, static_cast<int>(j->descending.size()) - 1, j->order_descending);
    quick_sort_indice_inverse(j->constant, 0, static_cast<int>(j->constant.size()) - 1, j->order_constant);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.order_descending, iota_order(n));
  EXPECT_EQ(job.order_constant, iota_order(n));
}

TEST(CalculateOverlap, InclusivePixelIoU) {
  struct Case {
    const char* name;
    float box0[4];
    float box1[4];
    float iou;
  };
  const Case cases[] = {
      {"identical", {0, 0, 10, 10}, {0, 0, 10, 10}, 1.0f},
      {"touching: one shared column", {0, 0, 10, 10}, {10, 0, 20, 10}, 11.0f / 231.0f},
      {"disjoint", {0, 0, 10, 10}, {20, 0, 30, 10}, 0.0f},
      {"zero width is one column", {5, 0, 5, 10}, {0, 0, 10, 10}, 11.0f / 121.0f},
      {"negative union", {0, 0, -3, 1}, {0, 0, -3, 1}, 0.0f},
      {"zero union", {0, 0, -1, 5}, {0, 0, -1, 5}, 0.0f},
      // The +1 and the union are formed in double precision: in single precision the
      // union would round to 2^24 and the IoU would be exactly 1.
      {"double-precision union", {0, 0, 16777216.0f, 0}, {0, 0, 16777216.0f, 0}, 16777216.0f / 16777218.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CalculateOverlap(c.box0[0], c.box0[1], c.box0[2], c.box0[3], c.box1[0], c.box1[1], c.box1[2],
                               c.box1[3]),
              c.iou)
        << c.name;
  }
  EXPECT_TRUE(std::isnan(CalculateOverlap(0, 0, kNaN, 10, 0, 0, 10, 10)));
}

// The overlap's minima and maxima are inline comparisons: they must give the bits of libm's
// fminf / fmaxf / fmax (a NaN operand yields the other one) on corners with NaN, infinities
// and signed zeros, and on ordinary boxes.
TEST(CalculateOverlap, MatchesTheLibmFormulaBitForBit) {
  auto libm_overlap = [](const float* a, const float* b) {
    const float iw = std::fminf(a[2], b[2]) - std::fmaxf(a[0], b[0]);
    const float ih = std::fminf(a[3], b[3]) - std::fmaxf(a[1], b[1]);
    const float w = static_cast<float>(std::fmax(0.0, static_cast<double>(iw) + 1.0));
    const float h = static_cast<float>(std::fmax(0.0, static_cast<double>(ih) + 1.0));
    const float i = w * h;
    const double area0 = (static_cast<double>(a[2] - a[0]) + 1.0) * (static_cast<double>(a[3] - a[1]) + 1.0);
    const double area1 = (static_cast<double>(b[2] - b[0]) + 1.0) * (static_cast<double>(b[3] - b[1]) + 1.0);
    const float u = static_cast<float>(area0 + area1 - static_cast<double>(i));
    return u <= 0.0f ? 0.0f : i / u;
  };
  const float values[] = {kNaN, -kNaN, kInf, -kInf, 0.0f, -0.0f, -1.0f, -0.5f, 1.0f, 3.0f, 10.0f, 12.5f};
  const size_t n = sizeof values / sizeof values[0];
  uint64_t state = 7;
  auto pick = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return values[(state >> 33) % n];
  };
  for (int round = 0; round < 200000; ++round) {
    float a[4], b[4];
    for (float& v : a) v = pick();
    for (float& v : b) v = pick();
    const float want = libm_overlap(a, b);
    const float got = CalculateOverlap(a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]);
    uint32_t want_bits, got_bits;
    std::memcpy(&want_bits, &want, 4);
    std::memcpy(&got_bits, &got, 4);
    if (std::isnan(want)) {
      ASSERT_TRUE(std::isnan(got)) << round;
    } else {
      ASSERT_EQ(want_bits, got_bits) << round << ": " << a[0] << " " << a[1] << " " << a[2] << " " << a[3] << " / "
                                     << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
    }
  }
}

// Candidates: A and B overlap heavily (IoU 100/142) and share class 0, C overlaps both with
// class 1, D lies apart with class 0. Boxes are left, top, width, height.
struct NmsFixture {
  std::vector<float> boxes = {0, 0, 10, 10, 1, 1, 10, 10, 1, 1, 10, 10, 50, 50, 10, 10};
  std::vector<int> classes = {0, 0, 1, 0};
};

std::vector<int> per_class(const NmsFixture& f, float threshold) {
  std::vector<float> boxes = f.boxes;
  std::vector<int> order = iota_order(4);
  for (int cls : {0, 1}) nms(4, boxes, f.classes, order, cls, threshold, false);
  return order;
}

std::vector<int> agnostic(const NmsFixture& f, float threshold) {
  std::vector<float> boxes = f.boxes;
  std::vector<int> order = iota_order(4);
  nms(4, boxes, f.classes, order, -1, threshold, true);
  return order;
}

TEST(Nms, PerClassAndClassAgnostic) {
  const NmsFixture f;
  const float iou_ab = CalculateOverlap(0, 0, 10, 10, 1, 1, 11, 11);
  ASSERT_EQ(iou_ab, 100.0f / 142.0f);
  struct Case {
    const char* name;
    float threshold;
    std::vector<int> per_class;
    std::vector<int> agnostic;
  };
  const Case cases[] = {
      {"overlap above threshold", 0.45f, {0, -1, 2, 3}, {0, -1, -1, 3}},
      // A and B survive each other; across classes B then suppresses C (IoU 1).
      {"overlap equal to threshold keeps", iou_ab, {0, 1, 2, 3}, {0, 1, -1, 3}},
      {"negative threshold keeps the best per class", -0.5f, {0, -1, 2, -1}, {0, -1, -1, -1}},
      {"threshold 1 keeps all", 1.0f, {0, 1, 2, 3}, {0, 1, 2, 3}},
      {"NaN threshold keeps all", kNaN, {0, 1, 2, 3}, {0, 1, 2, 3}},
      {"infinite threshold keeps all", kInf, {0, 1, 2, 3}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(per_class(f, c.threshold), c.per_class) << c.name;
    EXPECT_EQ(agnostic(f, c.threshold), c.agnostic) << c.name;
  }
}

TEST(Nms, PassOnlyTouchesItsClassAndSkipsSuppressedEntries) {
  const NmsFixture f;
  std::vector<float> boxes = f.boxes;
  std::vector<int> classes = f.classes;
  std::vector<int> order = iota_order(4);
  nms(4, boxes, classes, order, 1, -0.5f, false);  // class 1: C alone suppresses nobody
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));

  // A suppressed A is no suppressor: B then survives and suppresses D under threshold -0.5.
  order = {-1, 1, 2, 3};
  nms(4, boxes, classes, order, 0, -0.5f, false);
  EXPECT_EQ(order, (std::vector<int>{-1, 1, 2, -1}));
  EXPECT_EQ(classes, f.classes);

  // A box whose coordinates make the IoU NaN suppresses nothing.
  std::vector<float> nan_boxes = {0, 0, 10, 10, 0, 0, kNaN, 10};
  order = iota_order(2);
  nms(2, nan_boxes, {0, 0}, order, -1, 0.1f, true);
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

}  // namespace

namespace {

// The first `keep` survivors of the decoder's suppression as nms() passes give them: one
// agnostic pass, or one pass per class in ascending class id.
std::vector<int> survivors_of_passes(std::vector<float>& boxes, const std::vector<int>& classes,
                                     std::vector<int> order, float threshold, bool agnostic, size_t keep) {
  const int n = static_cast<int>(order.size());
  if (agnostic) {
    nms(n, boxes, classes, order, -1, threshold, true);
  } else {
    std::vector<int> ids = classes;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (int c : ids) nms(n, boxes, classes, order, c, threshold, false);
  }
  std::vector<int> out;
  for (int m : order) {
    if (m != -1 && out.size() < keep) out.push_back(m);
  }
  return out;
}

}  // namespace

// Seeded random candidates, many overlapping, few classes, scores with ties, and more
// survivors than are kept: the one-pass suppression keeps exactly what the passes keep.
TEST(NmsFirstSurvivors, KeepsWhatTheNmsPassesKeep) {
  uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(next() * 600);
    const int class_count = 1 + static_cast<int>(next() * 4);
    const float extent = 20.0f + next() * 600.0f;
    std::vector<float> boxes(4 * static_cast<size_t>(n)), scores(n);
    std::vector<int> classes(n);
    for (int i = 0; i < n; ++i) {
      boxes[4 * i + 0] = next() * extent;
      boxes[4 * i + 1] = next() * extent;
      boxes[4 * i + 2] = 1.0f + next() * 40.0f;
      boxes[4 * i + 3] = 1.0f + next() * 40.0f;
      scores[i] = static_cast<float>(static_cast<int>(next() * 20)) / 20.0f;  // ties
      classes[i] = static_cast<int>(next() * class_count);
    }
    if (round % 10 == 0) boxes[0] = kNaN;
    std::vector<int> order = iota_order(n);
    quick_sort_indice_inverse(scores, 0, n - 1, order);
    const float threshold = round % 7 == 0 ? kNaN : next();
    const bool agnostic = round % 3 == 0;
    const size_t keep = round % 2 == 0 ? 128 : 5;
    const std::vector<int> expected = survivors_of_passes(boxes, classes, order, threshold, agnostic, keep);

    nms_first_survivors(n, boxes, classes, order, threshold, agnostic, static_cast<int>(keep));
    std::vector<int> got;
    for (int m : order) {
      if (m != -1) got.push_back(m);
    }
    ASSERT_EQ(expected, got) << "round " << round;
  }
}

TEST(SortScoresStable, DescendingTiesInTheirOrderNaNLast) {
  std::vector<float> scores = {0.5f, kNaN, 0.9f, 0.5f, 0.7f, 0.5f};
  std::vector<int> order = iota_order(scores.size());
  sort_scores_stable(scores, order);
  EXPECT_EQ((std::vector<int>{2, 4, 0, 3, 5, 1}), order);
  EXPECT_EQ(0.9f, scores[0]);
  EXPECT_TRUE(std::isnan(scores[5]));
}
