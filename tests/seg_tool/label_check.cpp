// seg_tool_label_check LABELS.txt RESULT.json: exit status 0 when the YOLO segmentation
// label file that vantra-seg --save-txt wrote reads back as the masks of its JSON document:
// one line per detection, in order, with its class and at least three points inside 0..1,
// and the polygon, scaled to the image and filled, equal to the mask except along the
// mask's edge (pixels with a neighbour of the other kind).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "seg_tool_label_check: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: seg_tool_label_check LABELS.txt RESULT.json");
  std::ifstream json_file(argv[2]);
  const nlohmann::json doc = nlohmann::json::parse(json_file, nullptr, false);
  if (doc.is_discarded()) return fail(std::string("cannot read ") + argv[2]);
  const int width = doc["image"]["width"], height = doc["image"]["height"];
  std::ifstream labels(argv[1]);
  std::vector<std::string> lines;
  for (std::string line; std::getline(labels, line);) lines.push_back(line);
  const nlohmann::json& detections = doc["detections"];
  if (lines.size() != detections.size())
    return fail(std::to_string(lines.size()) + " lines for " + std::to_string(detections.size()) + " detections");
  for (size_t k = 0; k < lines.size(); ++k) {
    const nlohmann::json& d = detections[k];
    std::istringstream in(lines[k]);
    int cls = -1;
    in >> cls;
    if (cls != d["class_id"].get<int>()) return fail("line " + std::to_string(k) + ": class " + std::to_string(cls));
    std::vector<double> xy;
    for (double v; in >> v;) xy.push_back(v);
    if (!in.eof() || xy.size() < 6 || xy.size() % 2 != 0) return fail("line " + std::to_string(k) + ": not x y pairs");
    std::vector<cv::Point> poly;
    for (size_t i = 0; i < xy.size(); i += 2) {
      if (xy[i] < 0 || xy[i] > 1 || xy[i + 1] < 0 || xy[i + 1] > 1) return fail("a point outside 0..1");
      poly.emplace_back(static_cast<int>(std::lround(xy[i] * width)), static_cast<int>(std::lround(xy[i + 1] * height)));
    }
    cv::Mat filled = cv::Mat::zeros(height, width, CV_8UC1);
    cv::fillPoly(filled, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(1));
    // The mask from its uncompressed run-length counts, column-major, zeros first.
    cv::Mat mask = cv::Mat::zeros(height, width, CV_8UC1);
    size_t pos = 0;
    bool inside = false;
    for (const auto& c : d["segmentation"]["counts"]) {
      const size_t run = c.get<size_t>();
      for (size_t i = 0; i < run && pos < static_cast<size_t>(width) * height; ++i, ++pos) {
        if (inside) mask.at<uint8_t>(static_cast<int>(pos % height), static_cast<int>(pos / height)) = 1;
      }
      inside = !inside;
    }
    size_t differing = 0, mask_pixels = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t m = mask.at<uint8_t>(y, x);
        mask_pixels += m;
        if (filled.at<uint8_t>(y, x) == m) continue;
        ++differing;
        bool edge = false;
        for (int dy = -1; dy <= 1 && !edge; ++dy)
          for (int dx = -1; dx <= 1 && !edge; ++dx) {
            const int nx = x + dx, ny = y + dy;
            edge = nx < 0 || ny < 0 || nx >= width || ny >= height || mask.at<uint8_t>(ny, nx) != m;
          }
        if (!edge)
          return fail("line " + std::to_string(k) + ": pixel " + std::to_string(x) + "," + std::to_string(y) +
                      " differs away from the mask's edge");
      }
    }
    if (mask_pixels == 0) return fail("detection " + std::to_string(k) + " has an empty mask");
    std::printf("object %zu: %zu mask pixels, %zu differ along the edge\n", k, mask_pixels, differing);
  }
  return 0;
}
