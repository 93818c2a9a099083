// Constant-velocity Kalman filter of a box, in centre x, centre y, aspect w / h and height,
// with their velocities: the motion model of a track.
#ifndef VANTRA_POSTPROCESS_TRACK_KALMAN_BOX_H
#define VANTRA_POSTPROCESS_TRACK_KALMAN_BOX_H

namespace vantra_track {

struct KalmanBox {
  double mean[8];
  double cov[8][8];
};

// Starts a filter at a measured box (cx, cy, aspect, height), velocities unknown.
void kalman_initiate(KalmanBox* k, const double measurement[4]);
// Advances one frame.
void kalman_predict(KalmanBox* k);
// Folds in a measurement; false (filter unchanged) when the innovation covariance is not
// positive definite.
bool kalman_update(KalmanBox* k, const double measurement[4]);

}  // namespace vantra_track

#endif  // VANTRA_POSTPROCESS_TRACK_KALMAN_BOX_H
