// vantra-seg's overlay: the library's drawing of a result, with the tool's whole names cut
// to what a label field holds.
#include "tools/seg_overlay.h"

#include <cstring>
#include <memory>

namespace seg_tool {
namespace {

// The length of the UTF-8 sequence that `lead` starts; 1 for a byte that starts none.
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string overlay_label(const std::string& label) {
  if (label.size() <= kOverlayLabelBytes) return label;
  auto byte = [&label](size_t i) { return static_cast<unsigned char>(label[i]); };
  // A continuation byte just past the cut: its sequence began before, at `start`.
  size_t start = kOverlayLabelBytes;
  for (int back = 0; back < 3 && start > 0 && (byte(start) & 0xC0) == 0x80; ++back) --start;
  const bool splits = start < kOverlayLabelBytes && (byte(start) & 0xC0) == 0xC0 &&
                      start + sequence_length(byte(start)) > kOverlayLabelBytes;
  return label.substr(0, splits ? start : kOverlayLabelBytes);
}

bool draw_overlay(uint8_t* pixels, int width, int height, const vantra_result& r,
                  const std::vector<std::string>& labels, bool bgr, size_t stride, const vantra_draw_params* style) {
  std::unique_ptr<vantra_result> named(new vantra_result(r));
  const int count = r.object_count < VANTRA_MAX_OBJECTS ? r.object_count : VANTRA_MAX_OBJECTS;
  for (int i = 0; i < count && i < static_cast<int>(labels.size()); ++i) {
    char* field = named->objects[i].label;
    const std::string text = overlay_label(labels[i]);
    std::memset(field, 0, sizeof named->objects[i].label);
    std::memcpy(field, text.data(), text.size());
  }
  return vantra_draw_result(pixels, width, height, static_cast<int32_t>(stride), bgr ? VANTRA_PIXEL_BGR888 : VANTRA_PIXEL_RGB888,
                            named.get(), style) == VANTRA_OK;
}

}  // namespace seg_tool
