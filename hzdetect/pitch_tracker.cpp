// The normalised square difference of McLeod and Wyvill, n(t) = 2 r(t) / m(t),
// in integers. Three looks at one buffer, each as cheap as it can be:
//  1. candidates: n over every lag of a quarter-rate copy (the low notes) and
//     over the short lags at the full rate (the high ones), their key maxima;
//  2. each candidate measured again at the full rate: the first whose peak
//     comes near the best is the period (a harmonic peaks lower, a
//     subharmonic later);
//  3. the period refined where its multiples fall, up to most of what is heard,
//     so that an interpolation error of a fraction of a sample shrinks with it.
#include "pitch_tracker.h"

#include <cstring>

#include "pitch_dot.h"

namespace {

using pitch::Dot;

constexpr int kBuffer = CPitchTracker::kHeard;
constexpr int kDecimate = 4;
// Quarter rate (4096 Hz): lags down to 39.4 Hz, a window of 20 ms.
constexpr int kCoarseLags = 104;
constexpr int kCoarseWindow = 80;
// From where the quarter rate takes over (410 Hz), a lag of 10 there.
constexpr int kCoarseFirstLag = 10;
// Full rate, short lags: down to 410 Hz, and from 2340 Hz.
constexpr int kShortLags = 40;
constexpr int kShortFirstLag = 7;
constexpr int kShortWindow = 128;
// A candidate measured again, and the refinement's window.
constexpr int kCheckWindow = 320;
constexpr int kRefineWindow = 384;
constexpr int kMaxCandidates = 8;

// Fixed point: n in units of 2^-30, lags in units of 2^-16.
constexpr int kValueBits = 30;
constexpr int64_t kOne = int64_t(1) << kValueBits;
constexpr int kLagBits = 16;

// A buffer whose samples all lie within this of their mean is silence.
constexpr int32_t kSilence = 3;
// A key maximum below this is no candidate; a period below kClarity is no pitch.
constexpr int64_t kCandidateFloor = kOne * 3 / 10;
constexpr int64_t kClarity = kOne * 8 / 10;

int BitLength(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

// 2 r / m in units of 2^-30; m > 0 is the sum of both windows' energies.
int64_t Normalised(int64_t r, int64_t m) {
  if (m <= 0) return 0;
  const int shift = BitLength(uint64_t(m)) > 31 ? BitLength(uint64_t(m)) - 31 : 0;
  const int64_t ms = m >> shift;
  const int64_t rs = r >> shift;
  return (2 * rs * kOne) / ms;
}

// 2 r / m in units of 2^-15, in 32-bit division, for the many lags of step 1.
int32_t NormalisedCoarse(int64_t r, int64_t m) {
  if (m <= 0) return 0;
  const int shift = BitLength(uint64_t(m)) > 16 ? BitLength(uint64_t(m)) - 16 : 0;
  const int32_t ms = int32_t(m >> shift);
  const int32_t rs = int32_t(r >> shift);
  return (2 * rs * 32768) / ms;
}

struct Peak {
  int64_t lag;    // units of 2^-16
  int64_t value;  // units of 2^-30
};

// Nearer for long lags, where a note's second harmonic comes close (low
// guitar and harp notes); less near for short ones, where the highest
// harmonics cost the period's own peak most of a fraction of a sample.
constexpr int kShortPeriod = 32;
constexpr int64_t kNearBestShort = 90, kNearBestLong = 97, kNearBestDen = 100;
int64_t NearBest(const Peak& p) {
  return (p.lag >> kLagBits) < kShortPeriod ? kNearBestShort : kNearBestLong;
}

// The vertex of the parabola through (-1, a), (0, b), (1, c), b the largest.
Peak Vertex(int64_t lag, int64_t a, int64_t b, int64_t c, int valueShift) {
  const int64_t curve = a - 2 * b + c;  // <= 0
  Peak p{lag << kLagBits, b << valueShift};
  if (curve >= 0) return p;
  int64_t offset = ((a - c) * (int64_t(1) << (kLagBits - 1))) / curve;  // units of 2^-16
  if (offset > (1 << (kLagBits - 1))) offset = 1 << (kLagBits - 1);
  if (offset < -(1 << (kLagBits - 1))) offset = -(1 << (kLagBits - 1));
  p.lag += offset;
  const int64_t diff = a - c;
  p.value = (b + (diff * diff) / (-8 * curve)) << valueShift;
  return p;
}

// n at full-rate lags over the window starting at 0.
class FullRate {
 public:
  FullRate(const int16_t* x, int window) : m_x(x), m_window(window), m_energy0(Dot(x, x, window)) {}

  // The peak of n nearest lag, climbing at most a few lags either way; value 0
  // where there is none within reach.
  Peak PeakNear(int lag, int lowest, int highest) const {
    if (lag - 1 < lowest) lag = lowest + 1;
    if (lag + 1 > highest) lag = highest - 1;
    // The energy of the lagged window, moved a sample at a time.
    int64_t energy = Dot(m_x + lag, m_x + lag, m_window);
    const int64_t b0 = At(lag, energy);
    const int64_t a0 = At(lag - 1, energy + Square(lag - 1) - Square(lag - 1 + m_window));
    const int64_t c0 = At(lag + 1, energy - Square(lag) + Square(lag + m_window));
    int64_t a = a0, b = b0, c = c0;
    for (int climb = 0; climb < 8; ++climb) {
      if (a > b && lag - 2 >= lowest) {
        energy += Square(lag - 1) - Square(lag - 1 + m_window);
        --lag;
        c = b;
        b = a;
        a = At(lag - 1, energy + Square(lag - 1) - Square(lag - 1 + m_window));
      } else if (c > b && lag + 2 <= highest) {
        energy += Square(lag + m_window) - Square(lag);
        ++lag;
        a = b;
        b = c;
        c = At(lag + 1, energy - Square(lag) + Square(lag + m_window));
      } else {
        break;
      }
    }
    if (a > b || c > b) return Peak{int64_t(lag) << kLagBits, 0};
    return Vertex(lag, a, b, c, 0);
  }

 private:
  int64_t Square(int k) const { return int64_t(m_x[k]) * m_x[k]; }
  int64_t At(int lag, int64_t energy) const {
    return Normalised(Dot(m_x, m_x + lag, m_window), m_energy0 + energy);
  }

  const int16_t* m_x;
  int m_window;
  int64_t m_energy0;
};

// n[0 .. last] (units of 2^-15) over the window starting at 0, the lagged
// window's energy moved a sample at a time.
void Curve(const int16_t* x, int window, int last, int32_t* n) {
  const int64_t e0 = Dot(x, x, window);
  int64_t e = e0;
  n[0] = 32768;
  for (int t = 1; t <= last; ++t) {
    e += int64_t(x[t - 1 + window]) * x[t - 1 + window] - int64_t(x[t - 1]) * x[t - 1];
    n[t] = NormalisedCoarse(Dot(x, x + t, window), e0 + e);
  }
}

// Key maxima of n[first .. last] (units of 2^-15): the highest point of each
// stretch above zero after n has first gone below it, where it reaches the floor.
int KeyMaxima(const int32_t* n, int first, int last, int scale, Peak* out, int room) {
  const int32_t floor = int32_t(kCandidateFloor >> (kValueBits - 15));
  int found = 0;
  bool below = false;
  int best = -1;
  for (int t = 1; t <= last; ++t) {
    if (n[t] < 0) {
      below = true;
      if (best >= 0 && found < room && n[best] >= floor) {
        out[found++] = Vertex(best, n[best - 1], n[best], n[best + 1], kValueBits - 15);
        out[found - 1].lag *= scale;
      }
      best = -1;
      continue;
    }
    if (!below || t < first || t == last) continue;
    if (best < 0 || n[t] > n[best]) best = t;
  }
  // A stretch still rising at the last lag has no maximum here.
  if (best >= 0 && found < room && n[best] >= floor && n[best + 1] <= n[best]) {
    out[found++] = Vertex(best, n[best - 1], n[best], n[best + 1], kValueBits - 15);
    out[found - 1].lag *= scale;
  }
  return found;
}

}  // namespace

int32_t CPitchTracker::Estimate(const int16_t* buffer) {
  // The latest half: a tuner answers for what sounds now, and half the work.
  const int16_t* samples = buffer + (kSamples - kHeard);
  // Without the mean, a DC offset neither wins nor hides anything. Each pass
  // is a plain loop of a fixed length, which compilers turn into vector code.
  int32_t total;
  int16_t lowest, highest;
  pitch::SumAndRange(samples, kBuffer, &total, &lowest, &highest);
  const int32_t mean = (total >= 0 ? total + kBuffer / 2 : total - kBuffer / 2) / kBuffer;
  const int32_t peak = highest - mean > mean - lowest ? highest - mean : mean - lowest;
  if (peak < kSilence) return 0;

  // Loud or soft, the samples are scaled to within +-2047: the sums stay exact
  // in their lanes and a soft note keeps its detail. The top octave is softened
  // (about [1 2 1] / 4), so that a lag a fraction of a sample off the period
  // still finds it: the highest harmonics would turn that fraction into most
  // of their own period.
  int down = 0;
  while ((peak >> down) > pitch::kMaxSample) ++down;
  if (down == 0)
    while (down > -8 && (peak << (1 - down)) <= pitch::kMaxSample) --down;
  pitch::Level(samples, kBuffer, int16_t(mean), down, m_level);
  pitch::Soften(m_level, kBuffer, m_full);
  // The quarter rate: sums of four, a low-pass just good enough for the low notes.
  pitch::QuarterRate(m_full, kBuffer, m_coarse);

  // 1. Candidates.
  Peak candidates[kMaxCandidates];
  int count = 0;
  int32_t n[kCoarseLags + 2];
  Curve(m_full, kShortWindow, kShortLags + 1, n);
  count += KeyMaxima(n, kShortFirstLag, kShortLags + 1, 1, candidates + count, kMaxCandidates - count);
  Curve(m_coarse, kCoarseWindow, kCoarseLags + 1, n);
  count +=
      KeyMaxima(n, kCoarseFirstLag, kCoarseLags + 1, kDecimate, candidates + count, kMaxCandidates - count);

  // 2. Each candidate at the full rate, shortest lag first; the first near the
  // best is the period. One that comes near 1, the most n can be, is near
  // whatever follows: the search ends there.
  for (int c = 1; c < count; ++c)
    for (int d = c; d > 0 && candidates[d].lag < candidates[d - 1].lag; --d) {
      const Peak t = candidates[d];
      candidates[d] = candidates[d - 1];
      candidates[d - 1] = t;
    }
  const int longest = kCoarseLags * kDecimate + 8;
  // What scored far below the best here will not come near it there.
  int64_t roughBest = 0;
  for (int c = 0; c < count; ++c)
    roughBest = candidates[c].value > roughBest ? candidates[c].value : roughBest;
  int64_t best = 0;
  int checked = 0;
  for (; checked < count; ++checked) {
    Peak& candidate = candidates[checked];
    if (candidate.value * 2 < roughBest) {
      candidate.value = 0;
      continue;
    }
    const int lag = int((candidate.lag + (1 << (kLagBits - 1))) >> kLagBits);
    // At least a period in the window: less, and a slow drift looks periodic.
    const FullRate check(m_full, lag > kCheckWindow ? lag : kCheckWindow);
    candidate = check.PeakNear(lag, 2, longest);
    if (candidate.value > best) best = candidate.value;
    if (candidate.value * kNearBestDen >= kOne * NearBest(candidate)) {
      ++checked;
      break;
    }
  }
  if (best < kClarity) return 0;
  const Peak* period = nullptr;
  for (int c = 0; c < checked && period == nullptr; ++c)
    if (candidates[c].value * kNearBestDen >= best * NearBest(candidates[c])) period = &candidates[c];
  if (period == nullptr) return 0;

  // 3. Refined at its multiples: up to eight times further each step, which a
  // fraction of a sample's error cannot throw off the peak's own lag.
  const FullRate refine(m_full, kRefineWindow);
  const int reach = kBuffer - kRefineWindow - 2;
  int64_t lag = period->lag;  // of `times` periods, units of 2^-16
  int64_t times = 1;
  int64_t stride = 8;
  for (;;) {
    // The furthest multiple within reach, at most `stride` times as far; less
    // than twice as far would gain little for its cost.
    int64_t next = (int64_t(reach) << kLagBits) * times / lag;
    if (next > times * stride) next = times * stride;
    if (next < times * 2) break;
    const int centre = int((next * lag / times + (1 << (kLagBits - 1))) >> kLagBits);
    const Peak p = refine.PeakNear(centre, centre - 8, reach + 1);
    if (p.value == 0) {
      // Lost between the multiples (a note that changes within the buffer, or
      // a first estimate a little off): smaller strides, then the last estimate.
      stride /= 2;
      if (stride < 2) break;
      continue;
    }
    lag = p.lag;
    times = next;
  }
  if (lag <= 0) return 0;
  // Hundredths of a hertz: 100 x rate x periods / lag.
  const int64_t num = int64_t(kRate) * 100 * times << kLagBits;
  return static_cast<int32_t>((num + lag / 2) / lag);
}
