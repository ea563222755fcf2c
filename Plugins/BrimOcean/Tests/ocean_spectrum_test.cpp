// The CPU spectrum against a float64 numpy evaluation of the same formulas
// (data/make_spectrum_reference.py), closed forms and scipy's quantiles.
#include "BrimOceanSpectrum.h"
#include "ocean_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

namespace {

// Compares the spectrum code with stored reference values at three depths: the peak parameters,
// the density at single wave vectors, and the variances summed over each cascade's grid.
// Reference() parses the data once and hands every test the same constant tables, so a test copies
// the parameters before it changes them. ComputeCascadeStats returns the variances and also writes
// SwellNorm into the frame it is given, which is why each call gets a frame variable of its own.
// Its results are cached for the whole process; the cache tests count parallel calls to tell a
// computed answer from a stored one.
struct FCase {
  FBrimOceanSpectrumParams Params{};
  double Peak[3] = {};
  // The wave vector is kept in float, as the code under test takes it; the expected densities stay
  // in double.
  struct FDensity { int C; float Kx, Ky; double Wind, Swell; };
  std::vector<FDensity> Densities;
  double Stats[10] = {};  // height, slope, first moment per cascade, swell norm
  double WindHs = 0, SwellVariance = 0;
};

struct FReference {
  std::map<std::string, FCase> Cases;
  // Pairs of a probability and its normal quantile.
  std::vector<std::pair<double, double>> Ppf;
  // Pairs of a spreading exponent and the integral over the circle.
  std::vector<std::pair<double, double>> SpreadIntegral;
};

const FReference& Reference() {
  static const FReference R = [] {
    FReference Out;
    // Points at the case being filled, so a case line must come before its peak, density, stats
    // and windhs lines. Later insertions leave the pointer valid, because std::map never moves its
    // elements.
    FCase* Cur = nullptr;
    for (const FReferenceLine& L : ReadReference()) {
      if (L.Tag == "case") {
        Cur = &Out.Cases[L.Words[0]];
        float* F = reinterpret_cast<float*>(&Cur->Params);
        // The 18 words are written over the leading floats of the parameters in memory order.
        // Reordering or inserting a field there requires the same change in the reference data.
        for (int I = 0; I < 18; ++I) F[I] = std::strtof(L.Words[1 + I].c_str(), nullptr);
        Cur->Params.Seed = 1;
      } else if (L.Tag == "peak") {
        for (int I = 0; I < 3; ++I) Cur->Peak[I] = L.Number(I);
      } else if (L.Tag == "density") {
        // The wave vector is read straight to float, so it is rounded once and not first to
        // double.
        Cur->Densities.push_back({std::stoi(L.Words[0]), std::strtof(L.Words[1].c_str(), nullptr), std::strtof(L.Words[2].c_str(), nullptr), L.Number(3), L.Number(4)});
      } else if (L.Tag == "stats") {
        for (int I = 0; I < 10; ++I) Cur->Stats[I] = L.Number(I);
      } else if (L.Tag == "windhs") {
        Cur->WindHs = L.Number(0);
        Cur->SwellVariance = L.Number(2);
      } else if (L.Tag == "ppf") {
        Out.Ppf.emplace_back(L.Number(0), L.Number(1));
      } else if (L.Tag == "spreadint") {
        Out.SpreadIntegral.emplace_back(L.Number(0), L.Number(1));
      }
    }
    return Out;
  }();
  return R;
}

// Each request gets a seed of its own, so that the process-wide cache of
// earlier tests never answers it.
FBrimOceanFrameParams Frame(const FBrimOceanSpectrumParams& P) {
  static int32 NextSeed = 1000;
  FBrimOceanFrameParams F{};
  F.Spectrum = P;
  // The seed is part of the cache key but does not affect the statistics, so a fresh one forces a
  // computation without changing the expected numbers.
  F.Spectrum.Seed = NextSeed++;
  return F;
}

// The tolerance scales with the expected value, so an expected zero admits only an exact zero;
// callers treat that case separately. A NaN result fails, since its comparison is false.
void ExpectRelative(double Got, double Want, double Tol, const std::string& What) {
  EXPECT_LE(std::fabs(Got - Want), Tol * std::fabs(Want)) << What << ": got " << Got << " want " << Want;
}

constexpr double DensityFloor = 1e-30;

TEST(OceanSpectrum, ReferenceCoversTheCases) {
  ASSERT_EQ(Reference().Cases.size(), 3u);
  EXPECT_FALSE(Reference().Ppf.empty());
}

TEST(OceanSpectrum, DefaultSeaIsFullyDevelopedWithTheFlooredAlpha) {
  const FCase& C = Reference().Cases.at("default");
  EXPECT_EQ(C.Params.PatchSize[0], 300.0f);
  EXPECT_EQ(C.Params.PatchSize[1], 41.0f);
  EXPECT_EQ(C.Params.PatchSize[2], 7.3f);
  const FBrimOceanSpectrumPeak P = ComputeSpectrumPeak(C.Params);
  EXPECT_NEAR(P.OmegaP, 0.93195f, 1e-6);
  // At full development the peak enhancement is exactly 1 and alpha rests on its lower limit, so
  // equality is asked for instead of a tolerance.
  EXPECT_EQ(P.Gamma, 1.0f);
  EXPECT_EQ(P.Alpha, 0.0081f);
  // The fetch-limited sea reaches the full peak enhancement.
  const FBrimOceanSpectrumPeak Q = ComputeSpectrumPeak(Reference().Cases.at("fetch_limited").Params);
  EXPECT_EQ(Q.Gamma, 3.3f);
}

TEST(OceanSpectrum, PeakMatchesNumpyOnEveryCase) {
  for (const auto& [Name, C] : Reference().Cases) {
    const FBrimOceanSpectrumPeak P = ComputeSpectrumPeak(C.Params);
    ExpectRelative(P.OmegaP, C.Peak[0], 1e-6, Name + " omega");
    ExpectRelative(P.Alpha, C.Peak[1], 1e-6, Name + " alpha");
    ExpectRelative(P.Gamma, C.Peak[2], 1e-6, Name + " gamma");
  }
}

TEST(OceanSpectrum, DensityOnRandomWaveVectorsMatchesNumpy) {
  for (const auto& [Name, C] : Reference().Cases) {
    // Off the defaults the spreading exponent reaches 2s = 800 and the peak
    // enhancement 3.3, which carry float's rounding of the cosine and of the
    // peak exponent into a few ulps more; the density still keeps to 1e-5.
    const double Tol = 1e-5;
    // Far in the tails, below a ten-millionth of the case's largest density,
    // the C runtimes' expf and powf differ by more; those cells weigh nothing.
    double Largest = 0;
    for (const auto& D : C.Densities) Largest = std::max({Largest, D.Wind, D.Swell});
    // The floor is added to the relative tolerance. With a largest density of 2 it is 2e-7, which
    // decides only for densities below about 0.02; the constant matters only if the whole case is
    // nearly zero.
    const double Floor = std::max(DensityFloor, 1e-7 * Largest);
    const FBrimOceanSpectrumPeak P = ComputeSpectrumPeak(C.Params);
    int Nonzero = 0;
    for (const auto& D : C.Densities) {
      const FBrimOceanSpectrumDensity S = EvaluateSpectrum(C.Params, P, D.C, D.Kx, D.Ky);
      const std::string What = Name + " c" + std::to_string(D.C) + " k=(" + std::to_string(D.Kx) + "," + std::to_string(D.Ky) + ")";
      EXPECT_LE(std::fabs(S.Wind - D.Wind), Tol * D.Wind + Floor) << What << " wind " << S.Wind << " vs " << D.Wind;
      EXPECT_LE(std::fabs(S.Swell - D.Swell), Tol * D.Swell + Floor) << What << " swell " << S.Swell << " vs " << D.Swell;
      // Guards against a reference full of zeros, which the comparisons above would accept from a
      // function that returns nothing.
      Nonzero += D.Wind > 0;
    }
    EXPECT_GT(Nonzero, 0) << Name;
  }
}

TEST(OceanSpectrum, DensityIsZeroOutsideTheBandAndAtTheCentre) {
  const FCase& C = Reference().Cases.at("default");
  const FBrimOceanSpectrumPeak P = ComputeSpectrumPeak(C.Params);
  const float Nan = std::nanf("");
  struct Probe { int C; float Kx, Ky; };
  // The band includes its lower edge and excludes its upper one, so a wave number on the border of
  // two cascades is counted once. A NaN component must give zero, since one such cell would spoil
  // the whole sum.
  const Probe Probes[] = {
      {0, 0, 0}, {1, 0, 0}, {2, 0, 0},                            // grid centre
      {0, C.Params.KHigh[0], 0}, {1, 0, C.Params.KLow[1] * 0.99f},  // band edges
      {2, 0, 0.000009f}, {0, Nan, 1.0f}, {1, 1.0f, Nan}};
  for (const Probe& Pr : Probes) {
    const FBrimOceanSpectrumDensity S = EvaluateSpectrum(C.Params, P, Pr.C, Pr.Kx, Pr.Ky);
    EXPECT_EQ(S.Wind, 0.0f) << Pr.C << " " << Pr.Kx << " " << Pr.Ky;
    EXPECT_EQ(S.Swell, 0.0f) << Pr.C << " " << Pr.Kx << " " << Pr.Ky;
  }
  // The lower edge itself belongs to the band.
  EXPECT_GT(EvaluateSpectrum(C.Params, P, 1, C.Params.KLow[1], 0).Wind, 0.0f);
}

TEST(OceanSpectrum, CascadeStatsMatchNumpyOverTheGrids) {
  for (const auto& [Name, C] : Reference().Cases) {
    FBrimOceanFrameParams F = Frame(C.Params);
    const FBrimOceanCascadeStats S = ComputeCascadeStats(F);
    for (int K = 0; K < 3; ++K) {
      const std::string What = Name + " cascade " + std::to_string(K);
      ExpectRelative(S.HeightVariance[K], C.Stats[K], 1e-5, What + " height");
      ExpectRelative(S.SlopeVariance[K], C.Stats[3 + K], 1e-5, What + " slope");
      ExpectRelative(S.FirstMoment[K], C.Stats[6 + K], 1e-5, What + " moment");
      // Without swell the norm must be exactly zero. Otherwise all three cascades share one norm,
      // so each is compared with the same reference number.
      if (C.Stats[9] == 0.0)
        EXPECT_EQ(F.SwellNorm[K], 0.0f) << What;
      else
        ExpectRelative(F.SwellNorm[K], C.Stats[9], 1e-5, What + " swell norm");
    }
  }
}

TEST(OceanSpectrum, WindSeaHeightIsNearPiersonMoskowitz) {
  FBrimOceanSpectrumParams P = Reference().Cases.at("default").Params;
  // Removing swell and the short-wave fade leaves the plain wind sea that the closed form
  // describes.
  P.SwellHs = 0.0f;
  P.ShortFade = 0.0f;
  FBrimOceanFrameParams F = Frame(P);
  const FBrimOceanCascadeStats S = ComputeCascadeStats(F);
  // The frequency spectrum's variance is alpha g^2 / (5 wp^4) in closed form.
  const double Wp = 8.38755 / 9.0;
  // Worked through, 0.0081 x 96.24 / (5 x 0.7543) is 0.2067; four times its root is 1.82 m.
  const double Hs = 4.0 * std::sqrt(0.0081 * 9.81 * 9.81 / (5.0 * std::pow(Wp, 4)));
  const double Got = 4.0 * std::sqrt(S.HeightVariance[0] + S.HeightVariance[1] + S.HeightVariance[2]);
  // The grids sample a limited band at discrete points, so the sum only comes near the continuous
  // integral.
  EXPECT_NEAR(Got, Hs, 0.15 * Hs);
  EXPECT_NEAR(Hs, 1.82, 0.01);
  for (int K = 0; K < 3; ++K) EXPECT_EQ(F.SwellNorm[K], 0.0f);
}

TEST(OceanSpectrum, SwellVarianceIsTheRequestedHeight) {
  for (const auto& [Name, C] : Reference().Cases) {
    if (C.Params.SwellHs <= 0) continue;
    FBrimOceanSpectrumParams P = C.Params;
    P.HeightScale = 1.5f;
    // The same sea without swell; subtracting its variance leaves the swell's share alone.
    FBrimOceanSpectrumParams Calm = P;
    Calm.SwellHs = 0.0f;
    FBrimOceanFrameParams F = Frame(P), G = Frame(Calm);
    const FBrimOceanCascadeStats With = ComputeCascadeStats(F), Without = ComputeCascadeStats(G);
    double Swell = 0;
    for (int K = 0; K < 3; ++K) Swell += double(With.HeightVariance[K]) - double(Without.HeightVariance[K]);
    // Height is four times the root of the variance, so the variance is (height / 4) squared and
    // the scale of 1.5 enters as 2.25. A 2 m swell would give 0.5625 square metres.
    const double Want = std::pow(1.5 * C.Params.SwellHs / 4.0, 2);
    EXPECT_NEAR(Swell, Want, 1e-5 * Want) << Name;
    ExpectRelative(C.SwellVariance * 1.5 * 1.5, Want, 1e-6, Name + " numpy");
  }
}

TEST(OceanSpectrum, SpreadingLawIntegratesToOne) {
  // The density's spreading factor, integrated around the circle by the
  // midpoint rule, agrees with scipy's quadrature, which is within 2% of 1.
  for (const auto& [S, Quad] : Reference().SpreadIntegral) {
    const int N = 200000;
    double Sum = 0;
    for (int I = 0; I < N; ++I) {
      // Half a step is added to sample the middle of each interval, so neither end of the circle
      // is counted twice.
      const double Theta = -UE_PI + (I + 0.5) * (2 * UE_PI / N);
      Sum += BrimOceanSpreading(static_cast<float>(Theta), static_cast<float>(S));
    }
    Sum *= 2 * UE_PI / N;
    EXPECT_NEAR(Sum, Quad, 1e-4 * Quad) << S;
    EXPECT_NEAR(Quad, 1.0, 0.02) << S;
  }
}

TEST(OceanSpectrum, InverseNormalCdfMatchesScipy) {
  for (const auto& [P, Want] : Reference().Ppf) {
    const double Got = InverseNormalCdfDouble(P);
    if (Want == 0.0)
      EXPECT_NEAR(Got, 0.0, 1e-15);
    else
      ExpectRelative(Got, Want, 1.2e-9, "ppf " + std::to_string(P));
    // The float version must be the rounded double result, not a separate approximation.
    EXPECT_EQ(InverseNormalCdf(P), static_cast<float>(Got));
  }
}

TEST(OceanSpectrumCache, RepeatedRequestDoesNoParallelWork) {
  const FCase& C = Reference().Cases.at("default");
  FBrimOceanFrameParams F = Frame(C.Params);
  StandIn_parallel_calls().clear();
  const FBrimOceanCascadeStats A = ComputeCascadeStats(F);
  ASSERT_EQ(StandIn_parallel_calls().size(), 1u);
  // One parallel loop covers the rows, so one recorded call means one full computation.
  EXPECT_EQ(StandIn_parallel_calls()[0].Num, BrimOceanSpectrumRows);
  EXPECT_EQ(StandIn_parallel_calls()[0].MinBatchSize, 1);
  EXPECT_EQ(StandIn_parallel_calls()[0].Name, "ParallelFor Task");

  FBrimOceanFrameParams G{};
  // Only the spectrum is copied, so SwellNorm starts at zero and the cache has to fill it as well
  // as return the statistics.
  G.Spectrum = F.Spectrum;
  const FBrimOceanCascadeStats B = ComputeCascadeStats(G);
  EXPECT_EQ(StandIn_parallel_calls().size(), 1u);
  EXPECT_EQ(std::memcmp(&A, &B, sizeof A), 0);
  EXPECT_EQ(std::memcmp(F.SwellNorm, G.SwellNorm, sizeof F.SwellNorm), 0);
}

TEST(OceanSpectrumCache, NinthRequestEvictsTheOldest) {
  const FCase& C = Reference().Cases.at("narrow_spread");
  std::vector<FBrimOceanFrameParams> Frames;
  // The cache holds eight entries, so the ninth insertion pushes out the first.
  for (int I = 0; I < 9; ++I) {
    Frames.push_back(Frame(C.Params));
    ComputeCascadeStats(Frames.back());
  }
  StandIn_parallel_calls().clear();
  // The second to ninth are kept; the first was evicted.
  for (int I = 1; I < 9; ++I) {
    // Hits must not insert anything, or these eight repeats would push one another out.
    FBrimOceanFrameParams Again = Frames[I];
    ComputeCascadeStats(Again);
  }
  EXPECT_TRUE(StandIn_parallel_calls().empty());
  FBrimOceanFrameParams First = Frames[0];
  // This has to come last: recomputing the first request stores it again and evicts another.
  ComputeCascadeStats(First);
  EXPECT_EQ(StandIn_parallel_calls().size(), 1u);
}

TEST(OceanSpectrumCache, KeyIsEveryByteOfTheSpectrum) {
  const FCase& C = Reference().Cases.at("default");
  FBrimOceanFrameParams F = Frame(C.Params);
  ComputeCascadeStats(F);
  // Negative zero equals zero as a float, but not as bytes.
  FBrimOceanFrameParams G = F;
  ASSERT_EQ(G.Spectrum.WindAngle, 0.0f);
  // The copy keeps F's seed, so the sign bit is the only difference between the two keys.
  G.Spectrum.WindAngle = -0.0f;
  StandIn_parallel_calls().clear();
  ComputeCascadeStats(G);
  EXPECT_EQ(StandIn_parallel_calls().size(), 1u);
}

TEST(OceanSpectrum, StatsAreEqualWithOneAndFifteenWorkersWorkerCount) {
  const FCase& C = Reference().Cases.at("fetch_limited");
  const int32 Saved = StandIn_worker_count();
  StandIn_set_worker_count(1);
  // The two frames have different seeds, so the second is computed with 15 workers instead of
  // being read from the cache. Equal bytes then show that the summation does not depend on how
  // rows are shared out.
  FBrimOceanFrameParams F1 = Frame(C.Params);
  const FBrimOceanCascadeStats A = ComputeCascadeStats(F1);
  StandIn_set_worker_count(15);
  FBrimOceanFrameParams F15 = Frame(C.Params);
  const FBrimOceanCascadeStats B = ComputeCascadeStats(F15);
  // The count is global to the process, so it is put back before the check for the tests that
  // follow.
  StandIn_set_worker_count(Saved);
  EXPECT_EQ(std::memcmp(&A, &B, sizeof A), 0);
}

TEST(OceanSpectrumDeathTest, CallOffTheGameThreadTripsCheck) {
  // This style runs the test again in a new process instead of only forking, which matters because
  // the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FCase& C = Reference().Cases.at("default");
  EXPECT_DEATH(
      {
        std::thread T([&] {
          FBrimOceanFrameParams F = Frame(C.Params);
          ComputeCascadeStats(F);
        });
        T.join();
      },
      "check failed: IsInGameThread");
}

}  // namespace
