// vantra_infer as the end-to-end tests use it: host image records, one call's outcome with
// its masks copied out (the context frees them at its next call), comparison and hash.
#ifndef VANTRA_TESTS_SUPPORT_INFER_OUTCOME_H
#define VANTRA_TESTS_SUPPORT_INFER_OUTCOME_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vantra.h"

// A version-1 record over the host's pixels (stride 0: packed rows).
vantra_image host_image(const uint8_t* data, int width, int height, int format, int stride = 0);

struct InferOutcome {
  int ret = -100;
  std::unique_ptr<vantra_result> result{new vantra_result()};
  std::vector<std::vector<uint8_t>> masks;  // object i's mask bytes
};

// One call, its standard output captured.
InferOutcome infer_copied(vantra_context* ctx, const vantra_image& image);

// The two outcomes agree in the return code and every field but the timings and the mask
// addresses, and in every mask byte (gtest failures name `what`).
void expect_same_outcome(const InferOutcome& a, const InferOutcome& b, const std::string& what);

// FNV-1a over what expect_same_outcome compares.
uint64_t outcome_hash(const InferOutcome& o);

#endif  // VANTRA_TESTS_SUPPORT_INFER_OUTCOME_H
