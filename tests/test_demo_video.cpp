// The moving demo of vantra-demo-gen: every frame of its video, decoded as vantra-seg
// decodes it, replays its own frame of each clip through the accelerator letterbox and
// through the CPU one, and segments as the ground truth says (the boxes of the visible
// pixels, rounded out to the even coordinates a half-size model input gives, and masks
// that cover the visible pixels).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/app_context.h"
#include "support/infer_outcome.h"
#include "support/test_util.h"
#include "utils/image_utils.h"
#include "tools/seg_video.h"
#include "vantra.h"

namespace {

const std::string kDemo = VANTRA_DEMO_DIR;

struct TruthObject {
  int id, class_id;
  int box[4];  // x, y, w, h
  std::vector<uint8_t> mask;  // frame-size, 0/1
};

// One JSON line per frame; masks from their column-major COCO counts.
std::vector<std::vector<TruthObject>> read_truth(const std::string& path, int width, int height) {
  std::vector<std::vector<TruthObject>> frames;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const nlohmann::json doc = nlohmann::json::parse(line);
    EXPECT_EQ(doc.at("frame").get<size_t>(), frames.size());
    std::vector<TruthObject> objects;
    for (const nlohmann::json& o : doc.at("objects")) {
      TruthObject t;
      t.id = o.at("id");
      t.class_id = o.at("class_id");
      for (int i = 0; i < 4; ++i) t.box[i] = o.at("box")[i];
      t.mask.assign(static_cast<size_t>(width) * height, 0);
      size_t at = 0;
      bool inside = false;
      for (uint64_t n : o.at("segmentation").at("counts")) {
        for (uint64_t i = 0; i < n && at < t.mask.size(); ++i, ++at) {
          const size_t x = at / height, y = at % height;  // down each column
          t.mask[y * width + x] = inside ? 1 : 0;
        }
        inside = !inside;
      }
      objects.push_back(std::move(t));
    }
    frames.push_back(std::move(objects));
  }
  return frames;
}

// Pixels where the object's mask and the truth differ, per pixel of the truth's outline
// (its pixels with a neighbour outside it): a mask that follows the outline to within a
// pixel or two has a small ratio whatever the object's size.
double mask_error(const TruthObject& t, const vantra_object& o, const std::vector<uint8_t>& bytes, int width) {
  std::vector<uint8_t> got(t.mask.size(), 0);
  for (int y = 0; y < o.mask_height; ++y) {
    for (int x = 0; x < o.mask_width; ++x) {
      if (bytes[static_cast<size_t>(y) * o.mask_width + x] != 0)
        got[static_cast<size_t>(y + o.mask_offset_y) * width + x + o.mask_offset_x] = 1;
    }
  }
  const int height = static_cast<int>(t.mask.size() / width);
  size_t differ = 0, outline = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      differ += got[i] != t.mask[i];
      if (!t.mask[i]) continue;
      const bool edge = x == 0 || y == 0 || x == width - 1 || y == height - 1 || !t.mask[i - 1] || !t.mask[i + 1] ||
                        !t.mask[i - width] || !t.mask[i + width];
      outline += edge;
    }
  }
  return static_cast<double>(differ) / static_cast<double>(outline > 0 ? outline : 1);
}

struct Frame {
  std::vector<uint8_t> bgr;
  int width, height;
};

std::vector<Frame> decoded_frames(const std::string& path) {
  seg_tool::Source source;
  source.kind = seg_tool::SourceKind::kVideo;
  source.path = path;
  std::string why;
  std::unique_ptr<seg_tool::VideoReader> reader = seg_tool::VideoReader::open(source, &why);
  EXPECT_TRUE(reader) << why;
  std::vector<Frame> frames;
  cv::Mat m;
  while (reader && reader->read(&m)) {
    Frame f{std::vector<uint8_t>(m.data, m.data + m.total() * m.elemSize()), m.cols, m.rows};
    frames.push_back(std::move(f));
  }
  return frames;
}

TEST(DemoVideo, EveryFrameReplaysItsOwnOutputsAndSegmentsItsShapes) {
#if !VANTRA_TOOLS_VIDEO || !defined(RKNN_QUERY_HOST_REPLAY_FRAME)
  GTEST_SKIP() << "the moving demo needs video I/O and the host NPU runtime";
#else
  const std::vector<Frame> frames = decoded_frames(kDemo + "/video/demo-video.avi");
  ASSERT_EQ(frames.size(), 120u);
  const int width = frames[0].width, height = frames[0].height;
  const std::vector<std::vector<TruthObject>> truth = read_truth(kDemo + "/video/demo-video-truth.jsonl", width, height);
  ASSERT_EQ(truth.size(), frames.size());

  for (const char* layout : {"two-output", "thirteen-output"}) {
    SCOPED_TRACE(layout);
    vantra_context* ctx = nullptr;
    ASSERT_EQ(vantra_create((kDemo + "/video/demo-video-" + layout + ".vnpu").c_str(), nullptr, 0, &ctx, 0.25f, 0.45f), 0);
    const rknn_context rt = reinterpret_cast<rknn_app_context_t*>(ctx)->rknn_ctx;
    // The thirteen-output layout's quantised prototypes are thresholded at their own
    // resolution (8 video pixels a cell here), so its outlines are steps.
    const double limit = std::string(layout) == "two-output" ? 2.0 : 6.0;
    double worst = 0.0;
    for (const char* path : {"accelerator", "cpu"}) {
      if (std::string(path) == "cpu") setenv("VANTRA_RGA_FAIL", "process", 1);
      for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(std::string(path) + " letterbox, frame " + std::to_string(k));
        const InferOutcome o = infer_copied(ctx, host_image(frames[k].bgr.data(), width, height, VANTRA_PIXEL_BGR888));
        ASSERT_EQ(o.ret, 0);
        rknn_host_replay_frame f{};
        ASSERT_EQ(rknn_query(rt, RKNN_QUERY_HOST_REPLAY_FRAME, &f, sizeof f), 0);
        EXPECT_EQ(f.frame, k);
        EXPECT_EQ(f.far, 0) << "distance " << f.distance;

        const std::vector<TruthObject>& want = truth[k];
        ASSERT_EQ(o.result->object_count, static_cast<int>(want.size()));
        for (const TruthObject& t : want) {
          const vantra_object* match = nullptr;
          size_t index = 0;
          for (int i = 0; i < o.result->object_count; ++i) {
            const vantra_object& obj = o.result->objects[i];
            if (obj.class_id == t.class_id && std::abs(obj.box_x - t.box[0]) <= 1 && std::abs(obj.box_y - t.box[1]) <= 1 &&
                std::abs(obj.box_x + obj.box_w - t.box[0] - t.box[2]) <= 1 &&
                std::abs(obj.box_y + obj.box_h - t.box[1] - t.box[3]) <= 1) {
              match = &obj;
              index = static_cast<size_t>(i);
            }
          }
          ASSERT_NE(match, nullptr) << "object " << t.id << " at " << t.box[0] << "," << t.box[1] << " " << t.box[2]
                                    << "x" << t.box[3];
          const double error = mask_error(t, *match, o.masks[index], width);
          worst = std::max(worst, error);
          EXPECT_LE(error, limit) << "object " << t.id;
        }
      }
      unsetenv("VANTRA_RGA_FAIL");
    }
    std::printf("%s: masks differ from the truth by at most %.2f pixels per outline pixel\n", layout, worst);
    vantra_destroy(ctx);
  }
#endif
}

// The still scene is no frame of the video: the clip still answers with its nearest
// frame, and the library says that the input is not in the recording.
TEST(DemoVideo, AnImageOfNoFrameIsReportedFar) {
#if !VANTRA_TOOLS_VIDEO || !defined(RKNN_QUERY_HOST_REPLAY_FRAME)
  GTEST_SKIP() << "the moving demo needs video I/O and the host NPU runtime";
#else
  image_buffer_t scene = {};
  ASSERT_EQ(read_image((kDemo + "/demo-scene.png").c_str(), &scene), 0);
  vantra_context* ctx = nullptr;
  ASSERT_EQ(vantra_create((kDemo + "/video/demo-video-two-output.vnpu").c_str(), nullptr, 0, &ctx, 0.25f, 0.45f), 0);
  static vantra_result result;
  const vantra_image image = host_image(scene.data, scene.width, scene.height, VANTRA_PIXEL_RGB888);
  int ret = -100;
  const std::string out = capture_stdout([&] { ret = vantra_infer(ctx, &image, &result); });
  EXPECT_EQ(ret, 0);
  EXPECT_NE(out.find("was recorded for another input (fingerprint distance"), std::string::npos) << out;
  EXPECT_NE(out.find("this input is not in the recording"), std::string::npos);
  rknn_host_replay_frame f{};
  ASSERT_EQ(rknn_query(reinterpret_cast<rknn_app_context_t*>(ctx)->rknn_ctx, RKNN_QUERY_HOST_REPLAY_FRAME, &f, sizeof f), 0);
  EXPECT_EQ(f.far, 1);
  EXPECT_GT(f.distance, f.far_distance);
  vantra_destroy(ctx);
  free(scene.data);
#endif
}

}  // namespace
