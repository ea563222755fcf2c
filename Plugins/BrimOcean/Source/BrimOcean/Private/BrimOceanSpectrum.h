// The simulation's plain parameter records and the CPU evaluation of the
// wave spectrum with its per-cascade integrals.
#pragma once

#include "CoreMinimal.h"

// 19 four-byte fields; a CRC-32 over all of them keys the spectrum.
struct FBrimOceanSpectrumParams
{
	float PatchSize[3];
	float KLow[3];
	float KHigh[3];
	float WindSpeed;
	float WindAngle;
	float FetchMeters;
	float Spread;
	float ShortFade;
	float HeightScale;
	float SwellHs;
	float SwellK;
	float SwellAngle;
	int32 Seed;
};
static_assert(sizeof(FBrimOceanSpectrumParams) == 19 * 4, "spectrum record is 19 packed fields");

// The spectrum followed by 23 per-frame fields (42 in all).
struct FBrimOceanFrameParams
{
	FBrimOceanSpectrumParams Spectrum;
	float SwellNorm[3];
	float Lambda;
	float Time;
	float Reserved;
	float FoamPersistence;
	float FoamThreshold[3];
	float FoamSigmaJ[3];
	float FoamSigmaH[3];
	float FoamCrest[3];
	float FoamNorm[3];
	float FoamDrift;
};
static_assert(sizeof(FBrimOceanFrameParams) == 42 * 4, "frame record is 42 packed fields");

struct FBrimOceanFoamStep
{
	float Time;
	float DeltaTime;
};

struct FBrimOceanCascadeStats
{
	float HeightVariance[3];
	float SlopeVariance[3];
	float FirstMoment[3];
};

// Peak of the wind sea: angular frequency (rad/s), Phillips constant and
// peak enhancement.
struct FBrimOceanSpectrumPeak
{
	float OmegaP;
	float Alpha;
	float Gamma;
};

struct FBrimOceanSpectrumDensity
{
	float Wind;
	float Swell;
};

// Grid rows of the integration: 256 per cascade.
constexpr int32 BrimOceanGridSize = 256;
constexpr int32 BrimOceanSpectrumRows = 3 * BrimOceanGridSize;
constexpr int32 BrimOceanStatsCacheSize = 8;

FBrimOceanSpectrumPeak ComputeSpectrumPeak(const FBrimOceanSpectrumParams& Params);

// Densities of variance over the wavenumber plane (m^4) of the wind sea and
// the unscaled swell of cascade c at (Kx, Ky); 0 outside the cascade's band.
FBrimOceanSpectrumDensity EvaluateSpectrum(const FBrimOceanSpectrumParams& Params, const FBrimOceanSpectrumPeak& Peak,
	int32 Cascade, float Kx, float Ky);

// The directional spreading law |cos(Delta/2)|^(2S) with its large-S
// normalisation, by the density's own steps; Delta is the angle to the mean
// direction (any turn of it).
float BrimOceanSpreading(float Delta, float S);

// One grid row's six sums: wind height, slope, first moment, then swell.
void AccumulateSpectrumRow(const FBrimOceanSpectrumParams& Params, const FBrimOceanSpectrumPeak& Peak, int32 Row,
	float OutRow[6]);

// Statistics of the three cascades; writes Params.SwellNorm. Remembers the
// last eight spectra it was asked for. Game thread only.
FBrimOceanCascadeStats ComputeCascadeStats(FBrimOceanFrameParams& Params);

// Inverse of the standard normal distribution function by a rational
// approximation without refinement; the argument is clamped to
// [1e-9, 0.999999999].
double InverseNormalCdfDouble(double P);
float InverseNormalCdf(double P);
