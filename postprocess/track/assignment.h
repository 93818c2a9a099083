// Minimum-cost assignment of rows to columns where a pair costing more than a limit may not
// be matched (both then stay unmatched). Header-only: the tracker and the tools' evaluator
// both use it.
#ifndef VANTRA_POSTPROCESS_TRACK_ASSIGNMENT_H
#define VANTRA_POSTPROCESS_TRACK_ASSIGNMENT_H

#include <cstddef>
#include <limits>
#include <numeric>
#include <vector>

namespace vantra_track {

// Square minimum-cost assignment (shortest augmenting paths with potentials, O(n^3)):
// cost is n x n row-major; returns the column of each row.
inline std::vector<int> solve_square(const std::vector<double>& cost, int n) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> u(n + 1, 0.0), v(n + 1, 0.0), minv(n + 1);
  std::vector<int> p(n + 1, 0), way(n + 1, 0);
  std::vector<char> used(n + 1);
  for (int i = 1; i <= n; i++) {
    p[0] = i;
    int j0 = 0;
    std::fill(minv.begin(), minv.end(), inf);
    std::fill(used.begin(), used.end(), 0);
    do {
      used[j0] = 1;
      const int i0 = p[j0];
      double delta = inf;
      int j1 = 0;
      for (int j = 1; j <= n; j++) {
        if (used[j]) continue;
        const double cur = cost[static_cast<size_t>(i0 - 1) * n + (j - 1)] - u[i0] - v[j];
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      for (int j = 0; j <= n; j++) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    do {
      const int j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  std::vector<int> row_to_col(n, -1);
  for (int j = 1; j <= n; j++)
    if (p[j] != 0) row_to_col[p[j] - 1] = j - 1;
  return row_to_col;
}

// Rectangular assignment with a cost limit: cost is rows x cols row-major (entries above
// limit, or not finite, are forbidden). Leaving a row and a column unmatched costs limit
// together, so the result minimises the matched costs plus limit / 2 per unmatched row or
// column. Returns the column of each row, -1 for none.
inline std::vector<int> solve_limited(const std::vector<double>& cost, int rows, int cols, double limit) {
  std::vector<int> result(rows, -1);
  if (rows == 0 || cols == 0) return result;
  const int n = rows + cols;
  // A forbidden pair costs more than leaving both of its ends unmatched.
  const double forbidden = limit * 2.0 + 1.0;
  std::vector<double> ext(static_cast<size_t>(n) * n, forbidden);
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < cols; c++) {
      const double x = cost[static_cast<size_t>(r) * cols + c];
      if (x <= limit) ext[static_cast<size_t>(r) * n + c] = x;
    }
    ext[static_cast<size_t>(r) * n + cols + r] = limit / 2.0;
  }
  for (int c = 0; c < cols; c++) {
    ext[static_cast<size_t>(rows + c) * n + c] = limit / 2.0;
    for (int r = 0; r < rows; r++) ext[static_cast<size_t>(rows + c) * n + cols + r] = 0.0;
  }
  const std::vector<int> sq = solve_square(ext, n);
  for (int r = 0; r < rows; r++) {
    const int c = sq[r];
    if (c >= 0 && c < cols && cost[static_cast<size_t>(r) * cols + c] <= limit) result[r] = c;
  }
  return result;
}

// The same, split into the independent groups that allowed pairs connect: exact, and cheap
// when most rows can meet only a few columns.
inline std::vector<int> solve_sparse(const std::vector<double>& cost, int rows, int cols, double limit) {
  std::vector<int> result(rows, -1);
  if (rows == 0 || cols == 0) return result;
  std::vector<int> parent(rows + cols);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++)
      if (cost[static_cast<size_t>(r) * cols + c] <= limit) {
        const int a = find(r), b = find(rows + c);
        if (a != b) parent[a] = b;
      }
  std::vector<std::vector<int>> group_rows(rows + cols), group_cols(rows + cols);
  for (int r = 0; r < rows; r++) group_rows[find(r)].push_back(r);
  for (int c = 0; c < cols; c++) group_cols[find(rows + c)].push_back(c);
  std::vector<double> sub;
  for (int g = 0; g < rows + cols; g++) {
    const std::vector<int>& gr = group_rows[g];
    const std::vector<int>& gc = group_cols[g];
    if (gr.empty() || gc.empty()) continue;
    if (gr.size() == 1 && gc.size() == 1) {
      result[gr[0]] = gc[0];  // connected, so their one pair is allowed
      continue;
    }
    sub.assign(gr.size() * gc.size(), 0.0);
    for (size_t i = 0; i < gr.size(); i++)
      for (size_t j = 0; j < gc.size(); j++)
        sub[i * gc.size() + j] = cost[static_cast<size_t>(gr[i]) * cols + gc[j]];
    const std::vector<int> m = solve_limited(sub, static_cast<int>(gr.size()), static_cast<int>(gc.size()), limit);
    for (size_t i = 0; i < gr.size(); i++)
      if (m[i] >= 0) result[gr[i]] = gc[m[i]];
  }
  return result;
}

}  // namespace vantra_track

#endif  // VANTRA_POSTPROCESS_TRACK_ASSIGNMENT_H
