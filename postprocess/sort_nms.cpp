// Candidate ordering and greedy non-maximum suppression of the multi-branch decoder, and the
// box overlap measure both decoders share.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "postprocess/postprocess.h"
#include "postprocess/sort_nms.h"

namespace {

// Score comparisons of the sort. Ordinary comparisons for numbers; a NaN score ranks below
// every number and equal to another NaN. Without this a NaN in the range would stall the
// partition for ever (neither inner scan can pass it); for NaN-free input the results are
// those of the plain comparisons.
bool not_above(float value, float key) { return std::isnan(value) || (!std::isnan(key) && value <= key); }
bool not_below(float value, float key) { return std::isnan(key) || (!std::isnan(value) && value >= key); }

// One hole-filling partition of positions left..right around the pivot at left; returns the
// pivot's final position.
int partition_descending(std::vector<float>& input, int left, int right, std::vector<int>& indices) {
  const float key = input[left];
  const int key_index = indices[left];
  int low = left;
  int high = right;
  while (low < high) {
    while (low < high && not_above(input[high], key)) high--;
    input[low] = input[high];
    indices[low] = indices[high];
    while (low < high && not_below(input[low], key)) low++;
    input[high] = input[low];
    indices[high] = indices[low];
  }
  input[low] = key;
  indices[low] = key_index;
  return low;
}

}  // namespace

int quick_sort_indice_inverse(std::vector<float>& input, int left, int right, std::vector<int>& indices) {
  if (left >= right) return left;
  if (left < 0 || static_cast<size_t>(right) >= input.size() || static_cast<size_t>(right) >= indices.size()) {
    return left;
  }
  // Sorted or constant scores make the partition maximally unbalanced. The two sub-ranges
  // are disjoint, so sorting them in either order gives the same result: recurse into the
  // smaller one and continue with the larger one here, which bounds the stack depth by
  // log2(n) while keeping the exact outcome of the plain recursive quicksort.
  int first_pivot = -1;
  while (left < right) {
    const int low = partition_descending(input, left, right, indices);
    if (first_pivot < 0) first_pivot = low;
    if (low - left < right - low) {
      quick_sort_indice_inverse(input, left, low - 1, indices);
      left = low + 1;
    } else {
      quick_sort_indice_inverse(input, low + 1, right, indices);
      right = low - 1;
    }
  }
  return first_pivot;
}

float CalculateOverlap(float xmin0, float ymin0, float xmax0, float ymax0, float xmin1, float ymin1,
                       float xmax1, float ymax1) {
  return box_overlap(xmin0, ymin0, xmax0, ymax0, xmin1, ymin1, xmax1, ymax1);
}

int nms(int valid_count, std::vector<float>& output_locations, std::vector<int> class_ids, std::vector<int>& order,
        int filter_id, float threshold, bool class_agnostic) {
  if (valid_count > static_cast<int>(order.size())) valid_count = static_cast<int>(order.size());
  const size_t box_count = output_locations.size() / 4;
  // Entries that name no stored candidate are treated like suppressed ones.
  auto usable = [&](int n) {
    return n >= 0 && static_cast<size_t>(n) < box_count && static_cast<size_t>(n) < class_ids.size();
  };
  const bool threshold_finite = std::isfinite(threshold);
  for (int i = 0; i < valid_count; ++i) {
    const int n = order[i];
    if (!usable(n)) continue;
    if (!class_agnostic && class_ids[n] != filter_id) continue;
    const float xmin0 = output_locations[4 * n + 0];
    const float ymin0 = output_locations[4 * n + 1];
    const float xmax0 = output_locations[4 * n + 0] + output_locations[4 * n + 2];
    const float ymax0 = output_locations[4 * n + 1] + output_locations[4 * n + 3];
    for (int j = i + 1; j < valid_count; ++j) {
      const int m = order[j];
      if (!usable(m)) continue;
      const float xmin1 = output_locations[4 * m + 0];
      const float ymin1 = output_locations[4 * m + 1];
      const float xmax1 = output_locations[4 * m + 0] + output_locations[4 * m + 2];
      const float ymax1 = output_locations[4 * m + 1] + output_locations[4 * m + 3];
      const float iou = box_overlap(xmin0, ymin0, xmax0, ymax0, xmin1, ymin1, xmax1, ymax1);
      if (std::isfinite(iou) && threshold_finite && iou > threshold &&
          (class_agnostic || class_ids[m] == class_ids[n])) {
        order[j] = -1;
      }
    }
  }
  return 0;
}

void sort_scores_stable(std::vector<float>& scores, std::vector<int>& order) {
  const size_t n = std::min(scores.size(), order.size());
  std::vector<std::pair<float, int>> entries(n);
  for (size_t i = 0; i < n; ++i) entries[i] = {scores[i], order[i]};
  // Descending, NaN below every number (as in the quicksort's comparisons).
  std::stable_sort(entries.begin(), entries.end(), [](const std::pair<float, int>& a, const std::pair<float, int>& b) {
    if (std::isnan(a.first)) return false;
    if (std::isnan(b.first)) return true;
    return a.first > b.first;
  });
  for (size_t i = 0; i < n; ++i) {
    scores[i] = entries[i].first;
    order[i] = entries[i].second;
  }
}

void nms_first_survivors(int valid_count, const std::vector<float>& output_locations,
                         const std::vector<int>& class_ids, std::vector<int>& order, float threshold,
                         bool class_agnostic, int keep) {
  if (valid_count > static_cast<int>(order.size())) valid_count = static_cast<int>(order.size());
  const size_t box_count = output_locations.size() / 4;
  const bool threshold_finite = std::isfinite(threshold);
  std::vector<int> survivors;
  survivors.reserve(keep > 0 ? static_cast<size_t>(keep) : 0);
  for (int j = 0; j < valid_count; ++j) {
    const int m = order[j];
    const bool usable = m >= 0 && static_cast<size_t>(m) < box_count && static_cast<size_t>(m) < class_ids.size();
    if (!usable || static_cast<int>(survivors.size()) >= keep) {
      order[j] = -1;
      continue;
    }
    const float xmin1 = output_locations[4 * m + 0];
    const float ymin1 = output_locations[4 * m + 1];
    const float xmax1 = output_locations[4 * m + 0] + output_locations[4 * m + 2];
    const float ymax1 = output_locations[4 * m + 1] + output_locations[4 * m + 3];
    bool suppressed = false;
    for (const int n : survivors) {
      if (!class_agnostic && class_ids[n] != class_ids[m]) continue;
      const float iou = box_overlap(output_locations[4 * n + 0], output_locations[4 * n + 1],
                                         output_locations[4 * n + 0] + output_locations[4 * n + 2],
                                         output_locations[4 * n + 1] + output_locations[4 * n + 3], xmin1, ymin1,
                                         xmax1, ymax1);
      if (std::isfinite(iou) && threshold_finite && iou > threshold) {
        suppressed = true;
        break;
      }
    }
    if (suppressed) {
      order[j] = -1;
    } else {
      survivors.push_back(m);
    }
  }
}
