// Wind-sea and swell spectral density evaluated on the cascades' grids and
// integrated into height, slope and first-moment variances.
#include "BrimOceanSpectrum.h"

#include "Async/ParallelFor.h"

namespace
{
constexpr float Gravity = 9.81f;
constexpr float FullyDevelopedPeak = 8.38755f;   // 0.855 g
constexpr float GravitySquared = 96.236107f;
constexpr float InverseGravity = 0.101936795f;
constexpr float PeakRatioScale = 0.119224325f;   // 1 / (0.855 g)
constexpr float HalfGravityCubed = 472.03812f;
constexpr float LargeSpreadNorm = 0.28209478f;   // 1 / (2 sqrt(pi))
constexpr float SwellNormalisation = 0.5541929f; // cos^48 lobe times Gaussian in k
constexpr float MinWavenumber = 0.00001f;
constexpr float TwoPi = 6.2831855f;
constexpr float SmallestExponent = -87.0f;       // exp of less is no normal float

// exp(X), with 0 where the float result would be subnormal or zero: the C
// runtime's underflow path (it sets errno) costs many times a plain exp, and
// the terms that underflow here multiply others far too small to matter.
float ExpOrZero(float X)
{
	return X > SmallestExponent ? FMath::Exp(X) : 0.0f;
}

// cos^2 of half the angle between (Kx, Ky) of length K and the unit vector
// (Cx, Cy): (1 + cos) / 2, through the cross product when the two point apart
// so that the back of the lobe keeps its relative precision. Being a power of
// the cosine of the full angle, it needs no wrapping of the angle.
float HalfAngleCosSquared(float Kx, float Ky, float K, float Cx, float Cy)
{
	const float Dot = Kx * Cx + Ky * Cy;
	if (Dot >= 0.0f)
	{
		return 0.5f * (K + Dot) / K;
	}
	const float Cross = Kx * Cy - Ky * Cx;
	return 0.5f * (Cross * Cross) / (K * (K - Dot));
}

// The spreading law |cos(Delta/2)|^(2S) split as the density uses it: the
// exponent, as S ln cos^2(Delta/2) (a zero cosine gives -inf), and the
// large-S normalisation.
float SpreadingExponent(float HalfCos2, float S)
{
	return S * FMath::Loge(HalfCos2);
}

float SpreadingNorm(float S)
{
	return FMath::Sqrt(S + 0.25f) * LargeSpreadNorm;
}

// What the density needs beyond the record, worked out once per row: the mean
// directions as unit vectors, the peak's logarithm and widths, and the
// reciprocals that turn the per-cell divisions into products.
struct FSpectrumTerms
{
	const FBrimOceanSpectrumParams& P;
	const FBrimOceanSpectrumPeak& Peak;
	float WindX;
	float WindY;
	float SwellX;
	float SwellY;
	float LogGamma;
	float PeakWidth[2];      // 1 / (2 sigma^2 wp^2) below and above the peak
	float SpreadDivisor;     // max(Spread^2, 0.02)
	float HeightScale2;
	float InvSigmaK[3];      // 1 / swell width in k, per cascade
	float SwellScale[3];     // swell normalisation / width

	FSpectrumTerms(const FBrimOceanSpectrumParams& InP, const FBrimOceanSpectrumPeak& InPeak)
		: P(InP), Peak(InPeak)
	{
		WindX = FMath::Cos(P.WindAngle);
		WindY = FMath::Sin(P.WindAngle);
		SwellX = FMath::Cos(P.SwellAngle);
		SwellY = FMath::Sin(P.SwellAngle);
		LogGamma = FMath::Loge(Peak.Gamma);
		const float Wp2 = Peak.OmegaP * Peak.OmegaP;
		PeakWidth[0] = 1.0f / (2.0f * 0.07f * 0.07f * Wp2);
		PeakWidth[1] = 1.0f / (2.0f * 0.09f * 0.09f * Wp2);
		SpreadDivisor = FMath::Max(P.Spread * P.Spread, 0.02f);
		HeightScale2 = P.HeightScale * P.HeightScale;
		for (int32 C = 0; C < 3; ++C)
		{
			const float SigmaK = FMath::Max(TwoPi / P.PatchSize[C], 0.1f * P.SwellK);
			InvSigmaK[C] = 1.0f / SigmaK;
			SwellScale[C] = SwellNormalisation / SigmaK;
		}
	}

	// Written so that a NaN wavenumber fails every comparison and is outside.
	bool InBand(int32 C, float K) const
	{
		return K >= P.KLow[C] && K < P.KHigh[C] && K >= MinWavenumber;
	}

	FBrimOceanSpectrumDensity Evaluate(int32 C, float Kx, float Ky, float K) const
	{
		FBrimOceanSpectrumDensity D{0.0f, 0.0f};
		if (!InBand(C, K))
		{
			return D;
		}
		const float Omega = FMath::Sqrt(Gravity * K);
		// Exponent of the capillary fade; the fade, the shape and the spreading
		// power are taken as one exp of their summed (all negative) exponents.
		const float FadeExponent = -P.ShortFade * P.ShortFade * K * K;

		const float Wp = Peak.OmegaP;
		const float Dw = Omega - Wp;
		// gamma^x as exp(x ln gamma); a fully developed sea has gamma 1 and no peak.
		const float PeakFactor =
			LogGamma == 0.0f ? 1.0f : FMath::Exp(LogGamma * ExpOrZero(-(Dw * Dw) * PeakWidth[Omega <= Wp ? 0 : 1]));
		const float Ratio = Wp / Omega;
		const float ShapeExponent = -1.25f * (Ratio * Ratio) * (Ratio * Ratio);
		const float Omega6 = Omega * (GravitySquared * K * K * Omega);
		const float Frequency = HalfGravityCubed * Peak.Alpha / Omega6;

		const float Uw = Omega / Wp;
		const float Uw2 = Uw * Uw;
		float S = Uw <= 1.0f ? 6.97f * (Uw2 * Uw2 * Uw) : 9.77f / (Uw2 * FMath::Sqrt(Uw));
		S = FMath::Clamp(S, 0.6f, 30.0f);
		S = FMath::Min(S / SpreadDivisor, 400.0f);
		const float Spreading = SpreadingExponent(HalfAngleCosSquared(Kx, Ky, K, WindX, WindY), S);
		const float InvK = 1.0f / K;
		D.Wind = ExpOrZero(Spreading + ShapeExponent + FadeExponent) * SpreadingNorm(S) * Frequency * PeakFactor
			* InvK * HeightScale2;

		if (P.SwellHs > 0.0f)
		{
			// Far from the swell's wavenumber the Gaussian alone is 0 in float.
			const float Z = (K - P.SwellK) * InvSigmaK[C];
			const float RadialExponent = -0.5f * Z * Z + FadeExponent;
			// |cos(Delta/2)|^48 as (cos^2)^24 by squarings; below 0.026 that power
			// is no normal float (and the squarings would slow on subnormals).
			const float C2 = RadialExponent > SmallestExponent ? HalfAngleCosSquared(Kx, Ky, K, SwellX, SwellY) : 0.0f;
			if (C2 >= 0.026f)
			{
				const float C8 = (C2 * C2) * (C2 * C2);
				const float C16 = C8 * C8;
				const float C32 = C16 * C16;
				const float C48 = C32 * C16;
				D.Swell = ExpOrZero(RadialExponent) * C48 * InvK * SwellScale[C];
			}
		}
		return D;
	}
};

struct FStatsCacheEntry
{
	FBrimOceanSpectrumParams Key;
	FBrimOceanCascadeStats Stats;
	float SwellNorm[3];
};

// Game-thread only, so it needs no lock.
TArray<FStatsCacheEntry, TInlineAllocator<BrimOceanStatsCacheSize>>& StatsCache()
{
	static TArray<FStatsCacheEntry, TInlineAllocator<BrimOceanStatsCacheSize>> Cache;
	return Cache;
}
}

FBrimOceanSpectrumPeak ComputeSpectrumPeak(const FBrimOceanSpectrumParams& Params)
{
	const float U = Params.WindSpeed;
	const float F = Params.FetchMeters;
	FBrimOceanSpectrumPeak Peak;
	Peak.OmegaP = FMath::Max(FullyDevelopedPeak / U, 22.0f * FMath::Pow(GravitySquared / (F * U), 1.0f / 3.0f));
	Peak.Alpha = FMath::Max(0.076f * FMath::Pow(U * U * InverseGravity / F, 0.22f), 0.0081f);
	const float H = Peak.OmegaP * U * PeakRatioScale;
	if (H < 1.0f)
	{
		Peak.Gamma = 1.0f;
	}
	else if (H >= 1.3f)
	{
		Peak.Gamma = 3.3f;
	}
	else
	{
		const float T = (H - 1.0f) / 0.3f;
		Peak.Gamma = 1.0f + 2.3f * (3.0f * T * T - 2.0f * T * T * T);
	}
	return Peak;
}

float BrimOceanSpreading(float Delta, float S)
{
	// The unit vector at Delta against the x axis, as the density sees a wave
	// vector against the wind.
	const float HalfCos2 = HalfAngleCosSquared(FMath::Cos(Delta), FMath::Sin(Delta), 1.0f, 1.0f, 0.0f);
	return ExpOrZero(SpreadingExponent(HalfCos2, S)) * SpreadingNorm(S);
}

FBrimOceanSpectrumDensity EvaluateSpectrum(const FBrimOceanSpectrumParams& P, const FBrimOceanSpectrumPeak& Peak,
	int32 C, float Kx, float Ky)
{
	return FSpectrumTerms(P, Peak).Evaluate(C, Kx, Ky, FMath::Sqrt(Kx * Kx + Ky * Ky));
}

void AccumulateSpectrumRow(const FBrimOceanSpectrumParams& P, const FBrimOceanSpectrumPeak& Peak, int32 Row, float Out[6])
{
	const int32 C = Row / BrimOceanGridSize;
	const int32 Half = BrimOceanGridSize / 2;
	const float Dk = TwoPi / P.PatchSize[C];
	const float Cell = Dk * Dk;
	const float Ky = static_cast<float>(Row % BrimOceanGridSize - Half) * Dk;
	const FSpectrumTerms Terms(P, Peak);
	// Sums kept locally (Out could alias the records as far as the compiler
	// knows); cells outside the band add nothing and are passed by.
	float Sum[6] = {};
	for (int32 I = 0; I < BrimOceanGridSize; ++I)
	{
		const float Kx = static_cast<float>(I - Half) * Dk;
		const float K2 = Kx * Kx + Ky * Ky;
		const float K = FMath::Sqrt(K2);
		if (!Terms.InBand(C, K))
		{
			continue;
		}
		const FBrimOceanSpectrumDensity D = Terms.Evaluate(C, Kx, Ky, K);
		const float W = D.Wind * Cell;
		const float S = D.Swell * Cell;
		Sum[0] += W;
		Sum[1] += K2 * W;
		Sum[2] += K * W;
		Sum[3] += S;
		Sum[4] += K2 * S;
		Sum[5] += K * S;
	}
	for (int32 J = 0; J < 6; ++J)
	{
		Out[J] = Sum[J];
	}
}

FBrimOceanCascadeStats ComputeCascadeStats(FBrimOceanFrameParams& Params)
{
	check(IsInGameThread());
	auto& Cache = StatsCache();
	for (const FStatsCacheEntry& E : Cache)
	{
		if (std::memcmp(&E.Key, &Params.Spectrum, sizeof(FBrimOceanSpectrumParams)) == 0)
		{
			for (int32 C = 0; C < 3; ++C)
			{
				Params.SwellNorm[C] = E.SwellNorm[C];
			}
			return E.Stats;
		}
	}

	const FBrimOceanSpectrumParams& P = Params.Spectrum;
	const FBrimOceanSpectrumPeak Peak = ComputeSpectrumPeak(P);
	TArray<float> Rows;
	Rows.SetNumZeroed(BrimOceanSpectrumRows * 6);
	ParallelFor(TEXT("ParallelFor Task"), BrimOceanSpectrumRows, 1,
		[&](int32 Row) { AccumulateSpectrumRow(P, Peak, Row, Rows.GetData() + Row * 6); });

	float Sums[3][6] = {};
	for (int32 Row = 0; Row < BrimOceanSpectrumRows; ++Row)
	{
		const int32 C = Row / BrimOceanGridSize;
		for (int32 J = 0; J < 6; ++J)
		{
			Sums[C][J] += Rows[Row * 6 + J];
		}
	}
	const float SwellTotal = Sums[0][3] + Sums[1][3] + Sums[2][3];
	const float SwellScaled = P.HeightScale * P.SwellHs;
	const float Norm = SwellTotal > 0.0f ? SwellScaled * SwellScaled / 16.0f / SwellTotal : 0.0f;

	FBrimOceanCascadeStats Stats;
	for (int32 C = 0; C < 3; ++C)
	{
		Params.SwellNorm[C] = Norm;
		Stats.HeightVariance[C] = Sums[C][0] + Norm * Sums[C][3];
		Stats.SlopeVariance[C] = Sums[C][1] + Norm * Sums[C][4];
		Stats.FirstMoment[C] = Sums[C][2] + Norm * Sums[C][5];
	}

	if (Cache.Num() >= BrimOceanStatsCacheSize)
	{
		Cache.RemoveAt(0);
	}
	FStatsCacheEntry Entry;
	Entry.Key = P;
	Entry.Stats = Stats;
	for (int32 C = 0; C < 3; ++C)
	{
		Entry.SwellNorm[C] = Norm;
	}
	Cache.Add(Entry);
	return Stats;
}

double InverseNormalCdfDouble(double P)
{
	static const double A[6] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
		1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00};
	static const double B[5] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
		6.680131188771972e+01, -1.328068155288572e+01};
	static const double C[6] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
		-2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00};
	static const double D[4] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
		3.754408661907416e+00};
	constexpr double Low = 0.02425;
	P = FMath::Clamp(P, 1e-9, 0.999999999);
	auto Tail = [&](double Q) {
		return (((((C[0] * Q + C[1]) * Q + C[2]) * Q + C[3]) * Q + C[4]) * Q + C[5])
			/ ((((D[0] * Q + D[1]) * Q + D[2]) * Q + D[3]) * Q + 1.0);
	};
	if (P < Low)
	{
		return Tail(std::sqrt(-2.0 * std::log(P)));
	}
	if (P > 1.0 - Low)
	{
		return -Tail(std::sqrt(-2.0 * std::log(1.0 - P)));
	}
	const double Q = P - 0.5;
	const double R = Q * Q;
	return (((((A[0] * R + A[1]) * R + A[2]) * R + A[3]) * R + A[4]) * R + A[5]) * Q
		/ (((((B[0] * R + B[1]) * R + B[2]) * R + B[3]) * R + B[4]) * R + 1.0);
}

float InverseNormalCdf(double P)
{
	return static_cast<float>(InverseNormalCdfDouble(P));
}
