// VANTRA_LOG: the library's diagnostic lines on standard output (unset), on standard error
// ("stderr") or nowhere ("quiet"), as read when a context is created.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/infer_outcome.h"
#include "support/seg_models.h"
#include "support/test_util.h"
#include "utils/log.h"
#include "vantra.h"

namespace {

struct Lines {
  std::string out;
  std::string err;
};

// Creates a context under the given VANTRA_LOG, runs one image on it with the variable
// unset again, destroys it; what each stream received.
Lines run_with(const char* log_value) {
  const std::string model = test_temp_path(".vnpu");
  SegModelSpec params;
  params.model_w = params.model_h = 64;
  params.objects = 3;
  params.proto_w = params.proto_h = 16;
  EXPECT_TRUE(write_seg_model(model, params));
  std::vector<uint8_t> pixels(64 * 64 * 3, 50);
  const vantra_image image = host_image(pixels.data(), 64, 64, VANTRA_PIXEL_RGB888);
  std::unique_ptr<vantra_result> result(new vantra_result());
  Lines lines;
  lines.err = capture_stderr([&] {
    lines.out = capture_stdout([&] {
      vantra_context* ctx = nullptr;
      {
        ScopedEnv env("VANTRA_LOG", log_value);
        EXPECT_EQ(0, vantra_create(model.c_str(), nullptr, 0, &ctx, 0.25f, 0.45f));
      }
      EXPECT_EQ(0, vantra_infer(ctx, &image, result.get()));
      vantra_destroy(ctx);
    });
  });
  return lines;
}

// Timings vary from run to run: compare the lines with their numbers blanked.
std::string without_numbers(const std::string& text) { return std::regex_replace(text, std::regex("[0-9.]+"), "#"); }

TEST(Log, QuietSilencesAndStderrMovesTheSameLines) {
  const Lines plain = run_with(nullptr);
  EXPECT_NE(std::string::npos, plain.out.find("rknn_run\n")) << plain.out;
  EXPECT_NE(std::string::npos, plain.out.find("two-output segmentation adapter: ")) << plain.out;
  EXPECT_EQ("", plain.err);

  const Lines quiet = run_with("quiet");
  EXPECT_EQ("", quiet.out);
  EXPECT_EQ("", quiet.err);

  const Lines moved = run_with("stderr");
  EXPECT_EQ("", moved.out);
  EXPECT_EQ(without_numbers(plain.out), without_numbers(moved.err));
}

TEST(Log, UnknownValuesKeepStandardOutputAndScopesRestore) {
  {
    ScopedEnv env("VANTRA_LOG", "loud");
    EXPECT_EQ(log_sink::standard_output, log_sink_from_environment());
  }
  ScopedEnv env("VANTRA_LOG", nullptr);
  const std::string inner = capture_stdout([] {
    scoped_log_sink quiet(log_sink::quiet);
    log_printf("hidden\n");
  });
  EXPECT_EQ("", inner);
  // Outside the scope the thread prints where the environment says again.
  EXPECT_EQ("shown\n", capture_stdout([] { log_printf("shown\n"); }));
}

}  // namespace
