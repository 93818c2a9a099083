// Constant-velocity Kalman filter of a box. Noise scales with the box height, as is usual
// for this model: position 1/20 and velocity 1/160 of the height per frame.
#include "postprocess/track/kalman_box.h"

#include <cmath>
#include <cstring>

namespace vantra_track {
namespace {

constexpr double kPositionWeight = 1.0 / 20.0;
constexpr double kVelocityWeight = 1.0 / 160.0;

}  // namespace

void kalman_initiate(KalmanBox* k, const double z[4]) {
  std::memset(k, 0, sizeof(*k));
  for (int i = 0; i < 4; i++) k->mean[i] = z[i];
  const double h = z[3];
  const double std_dev[8] = {2 * kPositionWeight * h, 2 * kPositionWeight * h, 1e-2, 2 * kPositionWeight * h,
                             10 * kVelocityWeight * h, 10 * kVelocityWeight * h, 1e-5, 10 * kVelocityWeight * h};
  for (int i = 0; i < 8; i++) k->cov[i][i] = std_dev[i] * std_dev[i];
}

void kalman_predict(KalmanBox* k) {
  const double h = k->mean[3];
  const double q[8] = {kPositionWeight * h, kPositionWeight * h, 1e-2, kPositionWeight * h,
                       kVelocityWeight * h, kVelocityWeight * h, 1e-5, kVelocityWeight * h};
  for (int i = 0; i < 4; i++) k->mean[i] = k->mean[i] + k->mean[i + 4];
  // P = F P F^T + Q with F = [I I; 0 I]: first the rows (F P), then the columns.
  double fp[8][8];
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 8; j++) fp[i][j] = i < 4 ? k->cov[i][j] + k->cov[i + 4][j] : k->cov[i][j];
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 8; j++) k->cov[i][j] = j < 4 ? fp[i][j] + fp[i][j + 4] : fp[i][j];
  for (int i = 0; i < 8; i++) k->cov[i][i] = k->cov[i][i] + q[i] * q[i];
}

bool kalman_update(KalmanBox* k, const double z[4]) {
  const double h = k->mean[3];
  const double r[4] = {kPositionWeight * h, kPositionWeight * h, 1e-1, kPositionWeight * h};
  // S = H P H^T + R, the top-left 4 x 4 block plus the measurement noise.
  double s[4][4];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) s[i][j] = k->cov[i][j];
  for (int i = 0; i < 4; i++) s[i][i] = s[i][i] + r[i] * r[i];
  // Cholesky factor L of S.
  double l[4][4] = {};
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j <= i; j++) {
      double sum = s[i][j];
      for (int m = 0; m < j; m++) sum = sum - l[i][m] * l[j][m];
      if (i == j) {
        if (!(sum > 0.0) || !std::isfinite(sum)) return false;
        l[i][i] = std::sqrt(sum);
      } else {
        l[i][j] = sum / l[j][j];
      }
    }
  }
  // Gain K = P H^T S^-1: each row of P H^T (the first four columns of P) solved against S.
  double gain[8][4];
  for (int row = 0; row < 8; row++) {
    double y[4];
    for (int i = 0; i < 4; i++) {
      double sum = k->cov[row][i];
      for (int m = 0; m < i; m++) sum = sum - l[i][m] * y[m];
      y[i] = sum / l[i][i];
    }
    for (int i = 3; i >= 0; i--) {
      double sum = y[i];
      for (int m = i + 1; m < 4; m++) sum = sum - l[m][i] * gain[row][m];
      gain[row][i] = sum / l[i][i];
    }
  }
  double innovation[4];
  for (int i = 0; i < 4; i++) innovation[i] = z[i] - k->mean[i];
  KalmanBox next;
  for (int i = 0; i < 8; i++) {
    double sum = k->mean[i];
    for (int j = 0; j < 4; j++) sum = sum + gain[i][j] * innovation[j];
    next.mean[i] = sum;
  }
  // P = P - K S K^T, which equals P - K (H P).
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 8; j++) {
      double sum = k->cov[i][j];
      for (int m = 0; m < 4; m++) sum = sum - gain[i][m] * k->cov[m][j];
      next.cov[i][j] = sum;
    }
  for (int i = 0; i < 8; i++) {
    if (!std::isfinite(next.mean[i])) return false;
    for (int j = 0; j < 8; j++)
      if (!std::isfinite(next.cov[i][j])) return false;
  }
  *k = next;
  return true;
}

}  // namespace vantra_track
