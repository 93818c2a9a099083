// Tensor names that are not UTF-8 in a recording: each stray byte is written as U+FFFD,
// and a name that grows past the replay model's 255 bytes that way is cut at a character
// boundary, so that the recording still loads. The library records once per process: the
// recording runs in a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "model/npu_record.h"
#include "support/test_util.h"
#include "utils/file_utils.h"

namespace {

std::string replacement_characters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\xef\xbf\xbd";
  return s;
}

TEST(RecordNames, NamesThatGrowWhenReplacedAreCutAtACharacterBoundary) {
  std::string two_byte;  // 254 bytes of well-formed UTF-8: kept as it is
  for (int i = 0; i < 127; ++i) two_byte += "\xc3\xa9";
  struct Case {
    std::string name;      // as the runtime reports it
    std::string recorded;  // as the recording gives it back
  };
  const Case cases[3] = {
      {std::string(200, '\xff'), replacement_characters(85)},             // 600 bytes, cut to 255
      {"a" + std::string(100, '\xff'), "a" + replacement_characters(84)},  // cut inside a character
      {two_byte, two_byte},
  };
  const std::string recording = test_temp_path(".names.vnpu");
  const pid_t pid = fork();
  if (pid == 0) {
    rknn_app_context_t ctx;
    rknn_tensor_attr attrs[3] = {};
    for (int i = 0; i < 3; ++i) {
      attrs[i].n_dims = 1;
      attrs[i].dims[0] = 2;
      attrs[i].scale = 1.0f;
      std::memcpy(attrs[i].name, cases[i].name.data(), cases[i].name.size());
    }
    ctx.io_num.n_input = 1;
    ctx.io_num.n_output = 2;
    ctx.input_attrs = &attrs[0];
    ctx.output_attrs = &attrs[1];
    const float values[2] = {1.0f, 2.0f};
    rknn_output outs[2] = {};
    for (rknn_output& o : outs) {
      o.want_float = 1;
      o.buf = const_cast<float*>(values);
      o.size = sizeof values;
    }
    setenv("VANTRA_NPU_RECORD", recording.c_str(), 1);
    npu_record_outputs(&ctx, outs);
    fflush(stdout);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  char* bytes = nullptr;
  const int len = read_data_from_file(recording.c_str(), &bytes);
  ASSERT_GT(len, 0);
  rknn_context rt = 0;
  ASSERT_EQ(rknn_init(&rt, bytes, static_cast<uint32_t>(len), 0, nullptr), 0);
  free(bytes);
  for (uint32_t i = 0; i < 3; ++i) {
    rknn_tensor_attr a = {};
    a.index = i == 0 ? 0 : i - 1;
    ASSERT_EQ(rknn_query(rt, i == 0 ? 1 : 2, &a, sizeof a), 0);
    EXPECT_EQ(std::string(a.name), cases[i].recorded) << "tensor " << i;
  }
  rknn_destroy(rt);
}

}  // namespace
