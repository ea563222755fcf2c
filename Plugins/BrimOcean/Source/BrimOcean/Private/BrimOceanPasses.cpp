// The passes of one simulation frame: initial spectrum when needed, then per
// planned foam step evolve, inverse FFT, assemble and foam, then the mips.
#include "BrimOceanShaders.h"
#include "BrimOceanSimulation.h"

namespace
{
constexpr int32 GridSize = 256;
constexpr int32 GridGroups = GridSize / 8;
// A cascade's whitecaps are off when its threshold is above this.
constexpr float WhitecapsOffAbove = 1000.0f;
// During a foam restart cascade 1 joins for the last 40 % of the steps.
constexpr double Cascade1RestartShare = 0.6;

// Creates a single-mip grid texture that passes can both sample and write. It lives only for this
// graph unless it is extracted.
FRDGTextureRef CreateGridTexture(FRDGBuilder& GraphBuilder, EPixelFormat Format, const TCHAR* Name)
{
	const FRDGTextureDesc Desc = FRDGTextureDesc::Create2D(FIntPoint{GridSize, GridSize}, Format,
		FClearValueBinding::Black, TexCreate_ShaderResource | TexCreate_UAV);
	return GraphBuilder.CreateTexture(Desc, Name);
}

// Wraps a render target owned outside the graph, so that passes write straight into the texture
// the materials sample.
FRDGTextureRef RegisterTarget(FRDGBuilder& GraphBuilder, FTextureRenderTargetResource* Resource, const TCHAR* Name)
{
	return GraphBuilder.RegisterExternalTexture(CreateRenderTarget(Resource->GetRenderTargetTexture(), Name), Name);
}

// Decides whether a cascade runs a given step. A step without elapsed time runs for every cascade;
// a step with elapsed time is there to advance foam, so cascades that do not need it are skipped
// to save their passes.
bool CascadeTakesPart(int32 Cascade, const FBrimOceanFrameParams& Frame, bool bResetFoam, int32 Entry, int32 EntryCount,
	const FBrimOceanFoamStep& Step)
{
	if (Step.DeltaTime <= 0.0f)
	{
		return true;
	}
	// The comparison is negated so that a NaN threshold also switches the cascade off.
	if (Cascade == 2 || !(Frame.FoamThreshold[Cascade] <= WhitecapsOffAbove))
	{
		return false;
	}
	// Applies to cascade 1 during a restart only. With 11 entries the limit is 0.6 x 10 = 6, so
	// entries 6 to 10 run; with a single entry the limit is 0 and it runs.
	return Cascade != 1 || !bResetFoam || Entry >= Cascade1RestartShare * (EntryCount - 1);
}
}

// Records the whole frame into one graph and executes it at the end. State carries the initial
// spectrum and the foam from frame to frame, while the other working textures are temporary. Must
// run on the render thread, as it needs the immediate command list.
void AddSimulationPasses(FRHICommandListImmediate& RHICmdList, FBrimOceanRenderState& State,
	const FBrimOceanFrameParams& Frame, const TArray<FTextureRenderTargetResource*>& Resources, bool bReinitSpectrum,
	bool bResetFoam, const TArray<FBrimOceanFoamStep>& FoamSteps)
{
	// The loop indexes Resources as 4 * C + kind, up to 11, without further checks.
	check(Resources.Num() == BrimOceanTargetCount);
	FRDGBuilder GraphBuilder(RHICmdList, RDG_EVENT_NAME("BrimOcean"));
	FGlobalShaderMap* ShaderMap = GetGlobalShaderMap(GMaxRHIFeatureLevel);
	const FBrimOceanSpectrumParams& S = Frame.Spectrum;
	const FIntVector GridDispatch{GridGroups, GridGroups, 1};

	for (int32 C = 0; C < 3; ++C)
	{
		FRDGTextureRef H0;
		// The spectrum is kept between frames and built only on request or when no texture is
		// stored yet, as in the first frame.
		if (bReinitSpectrum || !State.H0[C].IsValid())
		{
			H0 = CreateGridTexture(GraphBuilder, PF_A32B32G32R32F, TEXT("BrimOcean.H0"));
			auto* P = GraphBuilder.AllocParameters<FBrimOceanInitCS::FParameters>();
			P->OutH0 = GraphBuilder.CreateUAV(H0);
			P->PatchSize = S.PatchSize[C];
			P->KLow = S.KLow[C];
			P->KHigh = S.KHigh[C];
			P->WindSpeed = S.WindSpeed;
			P->WindAngle = S.WindAngle;
			P->FetchMeters = S.FetchMeters;
			P->Spread = S.Spread;
			P->ShortFade = S.ShortFade;
			P->HeightScale = S.HeightScale;
			P->SwellHs = S.SwellHs;
			P->SwellK = S.SwellK;
			P->SwellAngle = S.SwellAngle;
			// Keeps the swell peak at least one grid step wide in wave number, 2 pi over the patch
			// size, or it could fall between samples. For a patch of 100 and SwellK of 0.3 the
			// step of about 0.063 wins over 0.03.
			P->SwellWidth = FMath::Max(6.2831855f / S.PatchSize[C], 0.1f * S.SwellK);
			P->SwellNorm = Frame.SwellNorm[C];
			// Unsigned, so that any seed wraps instead of overflowing.
			P->Seed = static_cast<uint32>(S.Seed) * 7919u + static_cast<uint32>(C) * 104729u;
			FComputeShaderUtils::AddPass(GraphBuilder, RDG_EVENT_NAME("BrimOcean.InitSpectrum"), ERDGPassFlags::Compute,
				TShaderMapRef<FBrimOceanInitCS>(ShaderMap), P, GridDispatch);
			// Extraction is queued here but filled by Execute, so State.H0 must not be read as the
			// new texture before then.
			GraphBuilder.QueueTextureExtraction(H0, &State.H0[C]);
		}
		else
		{
			H0 = GraphBuilder.RegisterExternalTexture(State.H0[C], TEXT("BrimOcean.H0"));
		}

		FRDGTextureRef FoamCurrent;
		if (bResetFoam || !State.Foam[C].IsValid())
		{
			FoamCurrent = CreateGridTexture(GraphBuilder, PF_FloatRGBA, TEXT("BrimOcean.FoamA"));
			// A new graph texture has undefined contents, and the first foam step reads it, so it
			// is cleared first.
			AddClearUAVPass(GraphBuilder, GraphBuilder.CreateUAV(FoamCurrent), FVector4f{0.0f, 0.0f, 0.0f, 0.0f});
		}
		else
		{
			FoamCurrent = GraphBuilder.RegisterExternalTexture(State.Foam[C], TEXT("BrimOcean.FoamA"));
		}
		// The foam pass reads the old foam while writing the new, so it needs two textures that
		// trade places after every step.
		FRDGTextureRef FoamOther = CreateGridTexture(GraphBuilder, PF_FloatRGBA, TEXT("BrimOcean.FoamB"));

		FRDGTextureRef T0 = CreateGridTexture(GraphBuilder, PF_A32B32G32R32F, TEXT("BrimOcean.T0"));
		FRDGTextureRef T1 = CreateGridTexture(GraphBuilder, PF_A32B32G32R32F, TEXT("BrimOcean.T1"));
		FRDGTextureRef T0B = CreateGridTexture(GraphBuilder, PF_A32B32G32R32F, TEXT("BrimOcean.T0B"));
		FRDGTextureRef T1B = CreateGridTexture(GraphBuilder, PF_A32B32G32R32F, TEXT("BrimOcean.T1B"));
		FRDGTextureRef Score = CreateGridTexture(GraphBuilder, PF_R32_FLOAT, TEXT("BrimOcean.Score"));
		FRDGTextureRef Disp = RegisterTarget(GraphBuilder, Resources[4 * C + 0], TEXT("BrimOcean.Disp"));
		FRDGTextureRef DispPrev = RegisterTarget(GraphBuilder, Resources[4 * C + 1], TEXT("BrimOcean.DispPrev"));
		FRDGTextureRef Deriv = RegisterTarget(GraphBuilder, Resources[4 * C + 2], TEXT("BrimOcean.Deriv"));
		FRDGTextureRef Mom = RegisterTarget(GraphBuilder, Resources[4 * C + 3], TEXT("BrimOcean.Mom"));

		// Saves the last frame's displacement before the steps below overwrite Disp. The copy
		// includes the mips, so DispPrev needs no mip passes of its own.
		FRHICopyTextureInfo Copy;
		Copy.NumMips = FMath::Min(Disp->Desc.NumMips, DispPrev->Desc.NumMips);
		AddCopyTexturePass(GraphBuilder, Disp, DispPrev, Copy);

		for (int32 K = 0; K < FoamSteps.Num(); ++K)
		{
			// Each step overwrites Disp, Deriv and Mom, so the last step the cascade takes part in
			// determines what the materials see. Only the foam accumulates over the steps.
			const FBrimOceanFoamStep& Step = FoamSteps[K];
			if (!CascadeTakesPart(C, Frame, bResetFoam, K, FoamSteps.Num(), Step))
			{
				continue;
			}
			auto* Evolve = GraphBuilder.AllocParameters<FBrimOceanEvolveCS::FParameters>();
			Evolve->H0 = H0;
			Evolve->OutT0 = GraphBuilder.CreateUAV(T0);
			Evolve->OutT1 = GraphBuilder.CreateUAV(T1);
			Evolve->PatchSize = S.PatchSize[C];
			Evolve->Time = Step.Time;
			FComputeShaderUtils::AddPass(GraphBuilder, RDG_EVENT_NAME("BrimOcean.Evolve"), ERDGPassFlags::Compute,
				TShaderMapRef<FBrimOceanEvolveCS>(ShaderMap), Evolve, GridDispatch);

			// Two passes make the 2D inverse transform: rows go from T0 and T1 into T0B and T1B,
			// then columns go back. The result thus ends in T0 and T1, where assembly and foam
			// read it.
			for (uint32 Columns = 0; Columns < 2; ++Columns)
			{
				auto* FFT = GraphBuilder.AllocParameters<FBrimOceanFFTCS::FParameters>();
				FFT->FFTIn0 = Columns ? T0B : T0;
				FFT->FFTIn1 = Columns ? T1B : T1;
				FFT->FFTOut0 = GraphBuilder.CreateUAV(Columns ? T0 : T0B);
				FFT->FFTOut1 = GraphBuilder.CreateUAV(Columns ? T1 : T1B);
				FFT->bColumns = Columns;
				FComputeShaderUtils::AddPass(GraphBuilder,
					RDG_EVENT_NAME("BrimOcean.IFFT%s", Columns ? TEXT("Columns") : TEXT("Rows")), ERDGPassFlags::Compute,
					TShaderMapRef<FBrimOceanFFTCS>(ShaderMap), FFT, FIntVector{GridSize, 1, 1});
			}

			auto* Assemble = GraphBuilder.AllocParameters<FBrimOceanAssembleCS::FParameters>();
			Assemble->InT0 = T0;
			Assemble->InT1 = T1;
			Assemble->OutScore = GraphBuilder.CreateUAV(Score);
			// Only mip 0 is written here; the lower levels follow once, after the last step.
			Assemble->OutDisp = GraphBuilder.CreateUAV(FRDGTextureUAVDesc(Disp, 0));
			Assemble->OutDeriv = GraphBuilder.CreateUAV(FRDGTextureUAVDesc(Deriv, 0));
			Assemble->Lambda = Frame.Lambda;
			Assemble->FoamSigmaJ = Frame.FoamSigmaJ[C];
			Assemble->FoamSigmaH = Frame.FoamSigmaH[C];
			Assemble->FoamCrest = Frame.FoamCrest[C];
			Assemble->FoamNorm = Frame.FoamNorm[C];
			FComputeShaderUtils::AddPass(GraphBuilder, RDG_EVENT_NAME("BrimOcean.Assemble"), ERDGPassFlags::Compute,
				TShaderMapRef<FBrimOceanAssembleCS>(ShaderMap), Assemble, GridDispatch);

			auto* Foam = GraphBuilder.AllocParameters<FBrimOceanFoamCS::FParameters>();
			Foam->InT0 = T0;
			Foam->InT1 = T1;
			Foam->InScore = Score;
			Foam->FoamIn = FoamCurrent;
			Foam->FoamOut = GraphBuilder.CreateUAV(FoamOther);
			Foam->OutMom = GraphBuilder.CreateUAV(FRDGTextureUAVDesc(Mom, 0));
			Foam->Lambda = Frame.Lambda;
			Foam->DeltaTime = Step.DeltaTime;
			// Cascade 1 gets 40 % of the persistence: a setting of 5 becomes 2 for it.
			Foam->FoamDecay = Frame.FoamPersistence * (C == 1 ? 0.4f : 1.0f);
			Foam->FoamThreshold = Frame.FoamThreshold[C];
			// World size of one texel: a patch of 128 over 256 texels gives 0.5.
			Foam->FoamTexelMeters = S.PatchSize[C] / GridSize;
			Foam->FoamDrift = Frame.FoamDrift;
			Foam->WindAngle = S.WindAngle;
			FComputeShaderUtils::AddPass(GraphBuilder, RDG_EVENT_NAME("BrimOcean.Foam"), ERDGPassFlags::Compute,
				TShaderMapRef<FBrimOceanFoamCS>(ShaderMap), Foam, GridDispatch);
			// After the swap FoamCurrent again names the latest foam, both for the next step and
			// for the extraction below.
			std::swap(FoamCurrent, FoamOther);
		}

		// If no step ran for this cascade, this stores the foam unchanged, or the cleared texture
		// after a reset.
		GraphBuilder.QueueTextureExtraction(FoamCurrent, &State.Foam[C]);
		AddMipChainPasses(GraphBuilder, ShaderMap, Disp, Deriv, Mom);
		for (FRDGTextureRef Target : {Disp, DispPrev, Deriv, Mom})
		{
			// The materials sample these targets outside the graph, so they must be left in a
			// readable state.
			GraphBuilder.SetTextureAccessFinal(Target, ERHIAccess::SRVMask);
		}
	}
	// Nothing has reached the GPU before this call. It runs the recorded passes and fills the
	// queued extractions.
	GraphBuilder.Execute();
}
