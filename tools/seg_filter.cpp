// Selection of a result's objects by class and by score.
#include "tools/seg_filter.h"

#include <algorithm>

namespace seg_tool {

// Filters in place: the indices that pass are gathered, cut to the best max_det, then used to
// shift objects forward. They stay ascending, so a source never lies before its destination and no
// kept object is overwritten before it moves.
void select_objects(vantra_result* r, const std::vector<int>& classes, int max_det, float min_score,
                    std::vector<int32_t>* ids) {
  const int count = std::max(0, std::min(r->object_count, VANTRA_MAX_OBJECTS));
  std::vector<int> kept;
  for (int i = 0; i < count; ++i) {
    // The negated comparison also drops a NaN score when min_score is above 0.
    if (!(r->objects[i].score >= min_score) && min_score > 0.0f) continue;
    if (classes.empty() || std::find(classes.begin(), classes.end(), r->objects[i].class_id) != classes.end()) {
      kept.push_back(i);
    }
  }
  if (max_det > 0 && static_cast<int>(kept.size()) > max_det) {
    std::vector<int> by_score = kept;
    std::stable_sort(by_score.begin(), by_score.end(),
                     [r](int a, int b) { return r->objects[a].score > r->objects[b].score; });
    by_score.resize(static_cast<size_t>(max_det));
    // Back to index order: scores 0.7, 0.5, 0.9 with max_det 2 rank as 2, 0 and become 0, 2.
    std::sort(by_score.begin(), by_score.end());
    kept = by_score;
  }
  for (size_t k = 0; k < kept.size(); ++k) {
    if (static_cast<int>(k) != kept[k]) r->objects[k] = r->objects[kept[k]];
    if (ids != nullptr) (*ids)[k] = (*ids)[static_cast<size_t>(kept[k])];
  }
  if (ids != nullptr) ids->resize(kept.size());
  r->object_count = static_cast<int>(kept.size());
}

}  // namespace seg_tool
