// One simulation step on the game thread: the sea's clock, the spectrum
// record and its statistics, the material scalars, the foam plan and the
// render command; and the simulation targets it renders into.
#include "BrimOcean.h"

#include "BrimOceanSimulation.h"

namespace
{
// Advances the sea by one step and queues its rendering. Simulate turns the actor's settings into
// a spectrum record, and a hash of that record decides whether the cascade statistics are worked
// out again or reused from the actor. The clock then moves, and statistics and time together feed
// the foam thresholds, the material scalars and the list of foam steps. Everything the render
// thread needs is copied into one command. The hashes, the last foam step index and the saved
// statistics persist between calls, so the order of the stages matters.
constexpr int32 TargetEdge = 256;
constexpr float DegreesToRadians = 0.017453292f;
constexpr float TwoPi = 6.2831855f;
constexpr float TwoPiGravity = 61.638054f;
// Wavenumber factor where one cascade gives way to the next (2 pi x 6).
constexpr float SixWavelengths = 37.699112f;
constexpr float LowestWavenumber = 0.0001f;
constexpr float HighestWavenumber = 100000.0f;
constexpr float NoWhitecaps = 10000.0f;
// Whitecap coverage per unit of CoverageWind for the first two cascades; the third gets no
// coverage.
constexpr float CoverageScale[2] = {4.4928e-7f, 2.4192e-7f};
constexpr float MaxCoverage = 0.3f;
constexpr float MinCoverage = 1e-7f;
constexpr float FoamCrest[3] = {0.35f, 0.25f, 0.0f};
constexpr double MinFoamStep = 0.01;
constexpr double MaxFoamStep = 0.2;
constexpr double MaxFoamBack = 600.0;
constexpr double MinFoamBack = 8.0;
constexpr int64 RealTimeFoamSteps = 4;
constexpr double EditorMaxDeltaTime = 0.1;
// Step indices are kept well inside int64, so any clock converts defined.
constexpr double MaxStepIndex = 4.0e18;

bool CommandLineHasNullRhi()
{
	static const bool bNullRhi = FParse::Param(FCommandLine::Get(), TEXT("nullrhi"));
	return bNullRhi;
}

// Floors instead of truncating, so steps before time zero stay distinct: -0.2 gives -1, where a
// plain cast would give 0. NaN gives 0.
int64 StepIndex(double Steps)
{
	if (!(Steps == Steps))
	{
		return 0;
	}
	return static_cast<int64>(std::floor(FMath::Clamp(Steps, -MaxStepIndex, MaxStepIndex)));
}

// The floor of 1e-10 keeps the result at 1e-5 or more, so a flat sea does not cause a division by
// zero in the foam terms.
float SafeSqrtVariance(float Variance)
{
	return FMath::Sqrt(FMath::Max(Variance, 1e-10f));
}
}

bool BrimOceanRenderingAvailable()
{
	if (CommandLineHasNullRhi())
	{
		return false;
	}
	if (GIsRunningCommandlet && !GAllowCommandletRendering)
	{
		return false;
	}
	return !IsRunningDedicatedServer();
}

// Fills only the empty slots, so calling it on every step keeps existing targets. Index 5, for
// example, is kind 1 of cascade 1 and is named BrimOcean_DispPrev1.
void ABrimOcean::EnsureTargets()
{
	Targets.SetNum(BrimOceanTargetCount);
	for (int32 I = 0; I < BrimOceanTargetCount; ++I)
	{
		if (Targets[I])
		{
			continue;
		}
		const FString Name = FString::Printf(TEXT("BrimOcean_%s%d"), BrimOceanTargetKinds[I % BrimOceanTargetsPerCascade],
			I / BrimOceanTargetsPerCascade);
		UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>(this, FName(Name), RF_Transient);
		Target->RenderTargetFormat = RTF_RGBA16f;
		Target->InitAutoFormat(TargetEdge, TargetEdge);
		Target->bCanCreateUAV = true;
		Target->bForceLinearGamma = true;
		// Gives the target its smaller levels, which AddMipChainPasses writes for Disp, Deriv and
		// Mom.
		Target->bAutoGenerateMips = true;
		Target->AddressX = TA_Wrap;
		Target->AddressY = TA_Wrap;
		Target->MipsAddressU = TA_Wrap;
		Target->MipsAddressV = TA_Wrap;
		Target->ClearColor = FLinearColor(0.0f, 0.0f, 0.0f, 0.0f);
		// Comes after the property writes because the resource is built from them; true also
		// clears it to the zero ClearColor.
		Target->UpdateResourceImmediate(true);
		Targets[I] = Target;
	}
}

void ABrimOcean::Simulate(float DeltaTime)
{
	if (!BrimOceanRenderingAvailable())
	{
		return;
	}
	if (!RenderState)
	{
		UE_LOG(LogTemp, Warning, TEXT("BrimOcean %s: simulation state was lost; recreated"), *GetFName().ToString());
		RenderState = MakeShared<FBrimOceanRenderState, ESPMode::ThreadSafe>();
		// No stored hash is 0, as its lowest bit is set below. The fresh render state therefore
		// gets its spectrum initialised, and its foam is reset with it.
		SpectrumHash = 0;
	}
	++SimulationSteps;
	EnsureTargets();

	const bool bMaterialStale = !MaterialInstance || !OceanMesh || OceanMesh->GetMaterial(0) != MaterialInstance ||
		(OceanMaterial && OceanMaterial->GetBaseMaterial() != AppliedBaseMaterial);
	// Done before the scalars are written, so that an instance replaced here receives this step's
	// values.
	if (bMaterialStale)
	{
		ApplyMaterial();
	}

	FBrimOceanFrameParams Frame{};
	FBrimOceanSpectrumParams& Spectrum = Frame.Spectrum;
	const float U = FMath::Max(WindSpeed, 0.5f);
	Spectrum.WindSpeed = U;
	Spectrum.WindAngle = WindDirection * DegreesToRadians;
	Spectrum.FetchMeters = FMath::Max(Fetch, 1.0f) * 1000.0f;
	const float SpreadClamped = FMath::Min(Spread, 1.0f);
	Spectrum.Spread = SpreadClamped > 0.0f ? SpreadClamped : 0.0f;
	// The comparison form sends NaN as well as negative values to 0; the next two settings follow
	// the same pattern.
	Spectrum.ShortFade = ShortWaveFade > 0.0f ? ShortWaveFade : 0.0f;
	Spectrum.HeightScale = WaveScale > 0.0f ? WaveScale : 0.0f;
	Spectrum.SwellHs = SwellHeight > 0.0f ? SwellHeight : 0.0f;
	Spectrum.SwellK = TwoPi / FMath::Max(SwellLength, 1.0f);
	Spectrum.SwellAngle = SwellDirection * DegreesToRadians;
	Spectrum.Seed = Seed;

	const float OmegaP = ComputeSpectrumPeak(Spectrum).OmegaP;
	const float PeakLength = TwoPiGravity / (OmegaP * OmegaP);
	// The largest patch holds at least 2.5 peak wavelengths. With OmegaP at 1 rad/s the peak is
	// 61.6 m long, so Patch0 is at least 154 m and Patch1 at least 19.3 m.
	float Patch0 = FMath::Max(FMath::Max(static_cast<float>(CascadeSizes.X), 0.5f), 2.5f * PeakLength);
	if (Spectrum.SwellHs > 0.0f)
	{
		Patch0 = FMath::Max(Patch0, 2.0f * SwellLength);
	}
	const float Patch1 = FMath::Max(Patch0 * 0.125f, FMath::Max(static_cast<float>(CascadeSizes.Y), 0.5f));
	const float Patch2 = FMath::Max(Patch1 * 0.125f, FMath::Max(static_cast<float>(CascadeSizes.Z), 0.5f));
	const float Patches[3] = {Patch0, Patch1, Patch2};
	// Each band starts exactly where the previous one ends, so no wave is counted twice or dropped
	// between cascades. With Patch1 at 19.3 m, the first handover is at 1.96 rad/m, a 3.2 m wave,
	// six of which span that patch.
	const float KLow[3] = {LowestWavenumber, SixWavelengths / Patch1, SixWavelengths / Patch2};
	const float KHigh[3] = {SixWavelengths / Patch1, SixWavelengths / Patch2, HighestWavenumber};
	for (int32 C = 0; C < 3; ++C)
	{
		Spectrum.PatchSize[C] = Patches[C];
		Spectrum.KLow[C] = KLow[C];
		Spectrum.KHigh[C] = KHigh[C];
	}

	// Covers the raw bytes of the record, so every field must be set by now. The forced low bit
	// keeps 0 free to mean that no spectrum has been made.
	const uint32 Hash = FCrc::MemCrc32(&Spectrum, sizeof(Spectrum), 0) | 1u;
	const bool bSameSpectrum = Hash == SpectrumHash;
	const bool bReinitSpectrum = !bSameSpectrum;
	if (bReinitSpectrum)
	{
		const FBrimOceanCascadeStats Stats = ComputeCascadeStats(Frame);
		for (int32 C = 0; C < 3; ++C)
		{
			CascadeHeightVariance[C] = Stats.HeightVariance[C];
			CascadeSlopeVariance[C] = Stats.SlopeVariance[C];
			CascadeFirstMoment[C] = Stats.FirstMoment[C];
			CascadeSwellNorm[C] = Frame.SwellNorm[C];
			CascadePatchSize[C] = Patches[C];
		}
		PeakWavelength = PeakLength;
	}
	for (int32 C = 0; C < 3; ++C)
	{
		// Frame starts zeroed on each call, so with an unchanged spectrum the swell norm has to
		// come from the saved copy.
		Frame.SwellNorm[C] = CascadeSwellNorm[C];
	}
	SpectrumHash = Hash;

	PrevSimTime = SimTime;
	const double Scale = FMath::Max(static_cast<double>(TimeScale), 0.0);
	UWorld* World = GetWorld();
	if (bUseSimulationTime)
	{
		// An explicit time and the game world's clock set SimTime outright, while the fixed step
		// and the editor branch add to it. The editor's delta is capped at 0.1 s, so a long pause
		// between ticks does not make the sea jump.
		SimTime = SimulationTime * Scale;
	}
	else if (FixedDeltaTime > 0.0f)
	{
		SimTime += FixedDeltaTime * Scale;
	}
	else if (World && World->IsGameWorld())
	{
		SimTime = World->GetTimeSeconds() * Scale;
	}
	else
	{
		SimTime += FMath::Clamp(static_cast<double>(DeltaTime), 0.0, EditorMaxDeltaTime) * Scale;
	}

	const float W = FMath::Clamp(Whitecaps, 0.0f, 1.0f);
	// Whitecaps at 0.5 leaves the wind term unchanged; 0 scales it by about 0.25 and 1 by about 4.
	const float CoverageWind = FMath::Pow(10.0f, 1.2f * (W - 0.5f)) * FMath::Pow(U, 3.41f);
	float Correlation[2] = {0.0f, 0.0f};
	for (int32 C = 0; C < 2; ++C)
	{
		const float SigmaH = SafeSqrtVariance(CascadeHeightVariance[C]);
		const float SigmaS = SafeSqrtVariance(CascadeSlopeVariance[C]);
		// First moment over the root of the height and slope variances: the correlation between
		// height and a slope-like quantity weighted by wavenumber. The clamp absorbs rounding and
		// the variance floors.
		Correlation[C] = FMath::Clamp(CascadeFirstMoment[C] / (SigmaH * SigmaS), 0.0f, 1.0f);
		const float Coverage = FMath::Min(CoverageScale[C] * CoverageWind, MaxCoverage);
		// The threshold is the number of standard deviations exceeded with probability Coverage.
		// At 10 m/s and Whitecaps 0.5, cascade 0 has a coverage of about 0.00116 and a threshold
		// near 3.05.
		Frame.FoamThreshold[C] = W > 0.0f && Coverage > MinCoverage ? InverseNormalCdf(1.0 - Coverage) : NoWhitecaps;
	}
	Frame.FoamThreshold[2] = NoWhitecaps;
	// Scales a unit variable plus c times a correlated unit variable back to unit variance: 1 /
	// sqrt(1 + 2c rho + c^2). For c = 0.35 that gives 0.7 and 1.1225, so these literals must
	// change together with FoamCrest.
	Frame.FoamNorm[0] = 1.0f / FMath::Sqrt(0.7f * Correlation[0] + 1.1225f);
	Frame.FoamNorm[1] = 1.0f / FMath::Sqrt(0.5f * Correlation[1] + 1.0625f);
	Frame.FoamNorm[2] = 1.0f;
	for (int32 C = 0; C < 3; ++C)
	{
		Frame.FoamCrest[C] = FoamCrest[C];
		Frame.FoamSigmaJ[C] = FMath::Max(Choppiness, 0.01f) * SafeSqrtVariance(CascadeSlopeVariance[C]);
		Frame.FoamSigmaH[C] = SafeSqrtVariance(CascadeHeightVariance[C]);
	}
	Frame.FoamDrift = 0.025f * U;
	Frame.Lambda = Choppiness;
	// Wrapped in double before narrowing: below 14400 s a float still resolves about a
	// millisecond, whereas an unwrapped clock would grow coarser the longer it ran.
	Frame.Time = static_cast<float>(FMath::Fmod(SimTime, BrimOceanTimeWrap));
	Frame.Reserved = 0.0f;
	Frame.FoamPersistence = FoamPersistence > 0.05f ? FoamPersistence : 0.05f;

	if (MaterialInstance)
	{
		const float HeightSum = CascadeHeightVariance[0] + CascadeHeightVariance[1] + CascadeHeightVariance[2];
		const float SlopeSum = CascadeSlopeVariance[0] + CascadeSlopeVariance[1] + CascadeSlopeVariance[2];
		MaterialInstance->SetScalarParameterValue(TEXT("Cascade0"), CascadePatchSize[0]);
		MaterialInstance->SetScalarParameterValue(TEXT("Cascade1"), CascadePatchSize[1]);
		MaterialInstance->SetScalarParameterValue(TEXT("Cascade2"), CascadePatchSize[2]);
		// Significant wave height is four standard deviations of the height, so a variance of 0.25
		// m^2 gives 2 m.
		MaterialInstance->SetScalarParameterValue(TEXT("SeaHs"), 4.0f * FMath::Sqrt(HeightSum));
		MaterialInstance->SetScalarParameterValue(TEXT("SeaSlopeVar"), SlopeSum);
		// The slope variance expected for this wind less what the cascades already carry. At 10
		// m/s and scale 1 the total is 0.0542, so a SlopeSum of 0.04 leaves 0.0142.
		MaterialInstance->SetScalarParameterValue(TEXT("SeaTailSlopeVar"),
			FMath::Max((0.003f + 0.00512f * U) * Spectrum.HeightScale - SlopeSum, 0.0f));
		MaterialInstance->SetScalarParameterValue(TEXT("SeaPeakLength"), PeakWavelength);
		// In degrees, unlike Spectrum.WindAngle, which is in radians.
		MaterialInstance->SetScalarParameterValue(TEXT("SeaWindAngle"), WindDirection);
		MaterialInstance->SetScalarParameterValue(TEXT("SeaWindSpeed"), U);
		MaterialInstance->SetScalarParameterValue(TEXT("SeaFoamVersion"), 3.0f);
		MaterialInstance->SetScalarParameterValue(TEXT("SeaTime"), Frame.Time);
		MaterialInstance->SetScalarParameterValue(TEXT("OceanSize"), bInfinite ? 0.0f : FMath::Max(Size, 1.0f));
		const USceneComponent* Root = GetRootComponent();
		MaterialInstance->SetScalarParameterValue(
			TEXT("OceanYaw"), Root ? static_cast<float>(Root->GetComponentRotation().Yaw) : 0.0f);
		MaterialInstance->SetScalarParameterValue(
			TEXT("SeaTimePrev"), static_cast<float>(FMath::Fmod(PrevSimTime, BrimOceanTimeWrap)));
	}

	TArray<FTextureRenderTargetResource*> Resources;
	for (UTextureRenderTarget2D* Target : Targets)
	{
		FTextureRenderTargetResource* Resource = Target ? Target->GameThread_GetRenderTargetResource() : nullptr;
		if (!Resource)
		{
			return;
		}
		Resources.Add(Resource);
	}

	const double Step = FMath::Max(FMath::Min(static_cast<double>(FoamStep), MaxFoamStep), MinFoamStep);
	const double Rate = 1.0 / Step;
	const int64 N = StepIndex(SimTime * Rate);
	// Foam history reaches back four persistence times: 3 s at a step of 0.05 s gives 240 steps.
	// The negated test below also catches NaN, and the result stays between 8 and 600.
	double BackSteps = std::ceil(static_cast<double>(FoamPersistence) * 4.0 * Rate);
	if (!(BackSteps <= MaxFoamBack))
	{
		BackSteps = MaxFoamBack;
	}
	const int64 Back = static_cast<int64>(FMath::Max(BackSteps, MinFoamBack));

	const float FoamKey[4] = {W, FoamPersistence, Choppiness, static_cast<float>(Step)};
	const uint32 KeyHash = FCrc::MemCrc32(FoamKey, sizeof(FoamKey), 0);
	// Foam carries on only with the same spectrum and foam settings, a clock that has not run
	// backwards and a gap no longer than the history; otherwise it starts anew.
	const bool bContinue = bSameSpectrum && bFoamValid && KeyHash == FoamKeyHash && N >= LastFoamStepIndex &&
		N - LastFoamStepIndex <= Back;
	const bool bResetFoam = !bContinue;
	FoamKeyHash = KeyHash;

	const uint32 FrameHash = FCrc::MemCrc32(&Frame, sizeof(Frame), 0);
	// With a stopped clock and unchanged settings, the first repeated frame is still rendered and
	// later ones are skipped. The material scalars have been written by this point either way.
	if (bContinue && FrameHash == FrameParamsHash && bFrameParamsRepeated)
	{
		return;
	}
	bFrameParamsRepeated = FrameHash == FrameParamsHash;
	FrameParamsHash = FrameHash;

	const bool bDeterministic = bUseSimulationTime || FixedDeltaTime > 0.0f || TimeScale <= 0.0f;
	TArray<FBrimOceanFoamStep> FoamSteps;
	if (W > 0.0f)
	{
		// A deterministic reset replays the whole history, so the foam depends on the time and not
		// on earlier frames; near time zero the replay begins at negative times. A real-time reset
		// takes a single step.
		const int64 Start = bResetFoam ? (bDeterministic ? N - Back : N - 1) : LastFoamStepIndex;
		const int64 Crossed = N - Start;
		const int64 Count = bDeterministic ? Crossed : FMath::Min(Crossed, RealTimeFoamSteps);
		for (int64 J = 1; J <= Count; ++J)
		{
			// Spreads the steps evenly over the whole gap. In real time, going from 100 to 110
			// takes four steps ending at 102.5, 105, 107.5 and 110, each 2.5 steps long. A gap of
			// 0 skips the loop, so Count is never 0 in the division.
			const double Boundary = static_cast<double>(Start) + static_cast<double>(J) * Crossed / Count;
			FoamSteps.Add({static_cast<float>(FMath::Fmod(Boundary * Step, BrimOceanTimeWrap)),
				static_cast<float>(static_cast<double>(Crossed) / Count * Step)});
		}
	}
	LastFoamStepCount = FoamSteps.Num();
	// A closing entry of zero length at the frame's own time, added after the count is taken. It
	// keeps the list from being empty even without whitecaps.
	FoamSteps.Add({Frame.Time, 0.0f});
	LastFoamStepIndex = N;
	bFoamValid = true;

	// The shared pointer keeps the render state alive until the queued command has run, even if
	// the actor lets go of it first.
	FBrimOceanSimulateCommand Command{RenderState, Frame, Resources, bReinitSpectrum, bResetFoam, FoamSteps};
	ENQUEUE_RENDER_COMMAND(BrimOceanSimulate)(
		[Command](FRHICommandListImmediate& RHICmdList)
		{
			check(Command.RenderState);
			AddSimulationPasses(RHICmdList, *Command.RenderState, Command.Frame, Command.Resources,
				Command.bReinitSpectrum, Command.bResetFoam, Command.FoamSteps);
		});
}
