// The shore chain: depth from the capture, a light smoothing, a jump flood to
// the shoreline, the signed distance and its blur, a blurred depth, the
// travel time of crests (warm-started from the last run) and the assembly.
#include "BrimOceanShaders.h"
#include "BrimOceanShore.h"

namespace
{
// Dispatch counts are computed from this edge, so it has to agree with the thread group size
// declared in the shore shaders.
constexpr int32 GroupEdge = 8;
// Keeps the divisions by texel size finite; FBrimOceanShoreParams starts with a Texel of 0.
constexpr float MinTexel = 0.001f;

// Bundles what the shore passes have in common. It holds references to the graph builder and the
// parameters, so it must not outlive the AddShorePasses call that owns them.
struct FShoreGraph
{
	FRDGBuilder& Graph;
	FGlobalShaderMap* ShaderMap;
	const FBrimOceanShoreParams& Params;
	FIntVector Groups;

	// Textures made here live only inside the graph unless extracted. They need both flags because
	// one pass writes them as UAV and a later one reads them.
	FRDGTextureRef Create(EPixelFormat Format, const TCHAR* Name) const
	{
		return Graph.CreateTexture(FRDGTextureDesc::Create2D(FIntPoint{Params.Size, Params.Size}, Format,
									   FClearValueBinding::Black, TexCreate_ShaderResource | TexCreate_UAV),
			Name);
	}

	// Completes the shared grid members and records the pass. P has to come from
	// Graph.AllocParameters, since the pass reads it when the graph executes, long after this call
	// returns.
	template <typename TShader, typename TParams>
	void Add(const TCHAR* Name, TParams* P) const
	{
		P->Size = Params.Size;
		P->Texel = Params.Texel;
		P->Origin = Params.Origin;
		FComputeShaderUtils::AddPass(
			Graph, RDG_EVENT_NAME("%s", Name), ERDGPassFlags::Compute, TShaderMapRef<TShader>(ShaderMap), P, Groups);
	}

	// One axis of a blur; In and Out must be different textures. Sigma is in texels.
	void Blur(const TCHAR* Name, FRDGTextureRef In, FRDGTextureRef Out, FIntPoint Axis, float Sigma, float KeepExact,
		float ClampMax) const
	{
		auto* P = Graph.AllocParameters<FBrimOceanShoreBlurCS::FParameters>();
		P->InField = In;
		P->BlurAxis = Axis;
		P->BlurSigma = Sigma;
		P->KeepExact = KeepExact;
		P->ClampMax = ClampMax;
		P->OutField = Graph.CreateUAV(Out);
		Add<FBrimOceanShoreBlurCS>(Name, P);
	}
};

// Smallest K with 2^K at or above N: 512 and 500 both give 9, and 1 gives 0.
int32 CeilLog2(int32 N)
{
	int32 K = 0;
	while ((1 << K) < N)
	{
		++K;
	}
	return K;
}
}

int32 BrimOceanShoreTargetSize(int32 Resolution)
{
	// Zero and negative resolutions end up at 64. 1000 gives 1024, and 5000 stops at 2048.
	int32 N = 64;
	while (N < Resolution && N < 2048)
	{
		N *= 2;
	}
	return N;
}

void AddShorePasses(FRHICommandListImmediate& RHICmdList, FBrimOceanRenderState& State,
	FTextureRenderTargetResource* DepthResource, FTextureRenderTargetResource* MapResource,
	const FBrimOceanShoreParams& Params)
{
	FRDGBuilder Graph(RHICmdList, RDG_EVENT_NAME("BrimOceanShore"));
	// Rounds up so that a partial group still covers the last texels: 512 gives 64 groups a side,
	// 100 gives 13.
	const int32 G = (Params.Size + GroupEdge - 1) / GroupEdge;
	const FShoreGraph S{Graph, GetGlobalShaderMap(GMaxRHIFeatureLevel), Params, FIntVector{G, G, 1}};
	const FIntPoint Horizontal{1, 0};
	const FIntPoint Vertical{0, 1};

	FRDGTextureRef Capture = Graph.RegisterExternalTexture(
		CreateRenderTarget(DepthResource->GetRenderTargetTexture(), TEXT("BrimOcean.ShoreCapture")),
		TEXT("BrimOcean.ShoreCapture"));
	FRDGTextureRef Map = Graph.RegisterExternalTexture(
		CreateRenderTarget(MapResource->GetRenderTargetTexture(), TEXT("BrimOcean.ShoreMap")), TEXT("BrimOcean.ShoreMap"));

	FRDGTextureRef Depth = S.Create(PF_R32_FLOAT, TEXT("BrimOcean.ShoreDepth"));
	FRDGTextureRef DepthAAA = S.Create(PF_R32_FLOAT, TEXT("BrimOcean.ShoreDepthAAA"));
	FRDGTextureRef DepthAAB = S.Create(PF_R32_FLOAT, TEXT("BrimOcean.ShoreDepthAAB"));
	FRDGTextureRef Seed[2] = {
		S.Create(PF_G32R32F, TEXT("BrimOcean.ShoreSeedA")), S.Create(PF_G32R32F, TEXT("BrimOcean.ShoreSeedB"))};
	FRDGTextureRef DistA = S.Create(PF_R32_FLOAT, TEXT("BrimOcean.ShoreDistA"));
	FRDGTextureRef DistB = S.Create(PF_R32_FLOAT, TEXT("BrimOcean.ShoreDistB"));
	FRDGTextureRef BlurDepthA = S.Create(PF_R32_FLOAT, TEXT("BrimOcean.ShoreBlurDepthA"));
	FRDGTextureRef BlurDepthB = S.Create(PF_R32_FLOAT, TEXT("BrimOcean.ShoreBlurDepthB"));
	FRDGTextureRef Tau[2] = {
		S.Create(PF_R32_FLOAT, TEXT("BrimOcean.ShoreTauA")), S.Create(PF_R32_FLOAT, TEXT("BrimOcean.ShoreTauB"))};

	{
		auto* P = Graph.AllocParameters<FBrimOceanShoreDepthCS::FParameters>();
		P->CaptureDepth = Capture;
		P->CaptureCenter = Params.CaptureCenter;
		P->CaptureWidth = Params.CaptureWidth;
		P->CaptureZ = Params.CaptureZ;
		P->SeaLevel = Params.SeaLevel;
		P->OutDepth = Graph.CreateUAV(Depth);
		S.Add<FBrimOceanShoreDepthCS>(TEXT("BrimOcean.ShoreDepth"), P);
	}
	// The smoothed copy goes only to the seed and distance passes. Depth itself stays untouched,
	// as the travel time, the broad blur and the assembly read it unsmoothed.
	S.Blur(TEXT("BrimOcean.ShoreDepthAA"), Depth, DepthAAA, Horizontal, 0.8f, 0.0f, 5.0f);
	S.Blur(TEXT("BrimOcean.ShoreDepthAA"), DepthAAA, DepthAAB, Vertical, 0.8f, 0.0f, 5.0f);
	{
		auto* P = Graph.AllocParameters<FBrimOceanShoreSeedCS::FParameters>();
		P->InDepth = DepthAAB;
		P->OutSeed = Graph.CreateUAV(Seed[0]);
		S.Add<FBrimOceanShoreSeedCS>(TEXT("BrimOcean.ShoreSeed"), P);
	}

	// Steps 2^(k-1) ... 1, then 1 once more.
	int32 Read = 0;
	// For a Size of 512, K is 9 and the steps are 256, 128 and so on down to 1, then 1 again: ten
	// passes.
	const int32 K = CeilLog2(Params.Size);
	TArray<int32> Steps;
	// A K of 0 would make the shift negative, hence the separate start at 1. The loop ends because
	// 1 / 2 is 0 in integers.
	for (int32 Step = K > 0 ? 1 << (K - 1) : 1; Step >= 1; Step /= 2)
	{
		Steps.Add(Step);
	}
	Steps.Add(1);
	for (int32 Step : Steps)
	{
		auto* P = Graph.AllocParameters<FBrimOceanShoreJumpFloodCS::FParameters>();
		P->InSeed = Seed[Read];
		P->Step = Step;
		P->OutSeed = Graph.CreateUAV(Seed[1 - Read]);
		const FString Name = FString::Printf(TEXT("BrimOcean.ShoreJumpFlood %d"), Step);
		S.Add<FBrimOceanShoreJumpFloodCS>(*Name, P);
		// After the swap, Read names the texture just written, so it holds the final seeds once
		// the loop ends, whatever the number of steps.
		Read = 1 - Read;
	}
	{
		auto* P = Graph.AllocParameters<FBrimOceanShoreDistanceCS::FParameters>();
		P->InSeed = Seed[Read];
		P->InDepth = DepthAAB;
		P->OutDistance = Graph.CreateUAV(DistA);
		S.Add<FBrimOceanShoreDistanceCS>(TEXT("BrimOcean.ShoreDistance"), P);
	}

	const float Texel = FMath::Max(Params.Texel, MinTexel);
	// Converts metres to texels within limits: 8 m at 0.5 m a texel gives 16, and at 0.25 m the 32
	// is cut to 24.
	const float DistanceSigma = FMath::Clamp(Params.Smoothing / Texel, 1.0f, 24.0f);
	// Two rounds of both axes. The even number of passes brings the result back to DistA,
	// overwriting the unblurred distance; adding or dropping a pass would move the result to
	// DistB.
	S.Blur(TEXT("BrimOcean.ShoreBlur"), DistA, DistB, Horizontal, DistanceSigma, 1.0f, 10000.0f);
	S.Blur(TEXT("BrimOcean.ShoreBlur"), DistB, DistA, Vertical, DistanceSigma, 1.0f, 10000.0f);
	S.Blur(TEXT("BrimOcean.ShoreBlur"), DistA, DistB, Horizontal, DistanceSigma, 1.0f, 10000.0f);
	S.Blur(TEXT("BrimOcean.ShoreBlur"), DistB, DistA, Vertical, DistanceSigma, 1.0f, 10000.0f);
	FRDGTextureRef Smooth = DistA;

	// A blur of 4 m in texels: 4 at 1 m a texel, at least 1 on coarse grids and at most 16 on fine
	// ones.
	const float DepthSigma = FMath::Clamp(4.0f / Texel, 1.0f, 16.0f);
	S.Blur(TEXT("BrimOcean.ShoreDepthBlur"), Depth, BlurDepthA, Horizontal, DepthSigma, 0.0f, 30.0f);
	S.Blur(TEXT("BrimOcean.ShoreDepthBlur"), BlurDepthA, BlurDepthB, Vertical, DepthSigma, 0.0f, 30.0f);

	{
		auto* P = Graph.AllocParameters<FBrimOceanShoreTauInitCS::FParameters>();
		P->InSmooth = Smooth;
		P->InDepth = Depth;
		P->Omega = Params.Omega;
		P->OutTau = Graph.CreateUAV(Tau[0]);
		S.Add<FBrimOceanShoreTauInitCS>(TEXT("BrimOcean.ShoreTauInit"), P);
	}
	int32 Current = 0;
	// There is no history on the first run, and after a resolution change its size no longer
	// matches. Either case starts from the fresh estimate.
	const bool bHistoryFits = State.ShoreHistory.IsValid() && State.ShoreHistory->GetDesc().Extent.X == Params.Size &&
		State.ShoreHistory->GetDesc().Extent.Y == Params.Size;
	if ((Params.bInPlace || Params.bShiftValid) && bHistoryFits)
	{
		auto* P = Graph.AllocParameters<FBrimOceanShoreTauShiftCS::FParameters>();
		P->InInit = Tau[0];
		P->InTau = Graph.RegisterExternalTexture(State.ShoreHistory, TEXT("BrimOcean.ShoreHistory"));
		// A recapture in place keeps the grid where it was, and Params.Shift is not computed for
		// it.
		P->Shift = Params.bInPlace ? FIntPoint{0, 0} : Params.Shift;
		P->OutTau = Graph.CreateUAV(Tau[1]);
		S.Add<FBrimOceanShoreTauShiftCS>(TEXT("BrimOcean.ShoreTauStart"), P);
		Current = 1;
	}
	// Zero iterations are valid and occur when shore waves are off. Tau[Current] is then the start
	// field, which still feeds the assembly and the history.
	for (int32 I = 0; I < Params.TauIterations; ++I)
	{
		auto* P = Graph.AllocParameters<FBrimOceanShoreTauStepCS::FParameters>();
		P->InTau = Tau[Current];
		P->InDepth = Depth;
		P->Omega = Params.Omega;
		P->OutTau = Graph.CreateUAV(Tau[1 - Current]);
		S.Add<FBrimOceanShoreTauStepCS>(TEXT("BrimOcean.ShoreTauStep"), P);
		Current = 1 - Current;
	}
	{
		auto* P = Graph.AllocParameters<FBrimOceanShoreAssembleCS::FParameters>();
		P->InTau = Tau[Current];
		P->InDepth = Depth;
		P->InSmooth = Smooth;
		P->InBlurDepth = BlurDepthB;
		P->OutShore = Graph.CreateUAV(Map);
		S.Add<FBrimOceanShoreAssembleCS>(TEXT("BrimOcean.ShoreAssemble"), P);
	}
	// The reference is filled in when the graph executes. Tau[Current] is a texture of this graph
	// and never the registered history, so the old history can be read in the same run that
	// replaces it.
	Graph.QueueTextureExtraction(Tau[Current], &State.ShoreHistory);
	// Leaves the map in a readable state for whatever samples it after the graph.
	Graph.SetTextureAccessFinal(Map, ERHIAccess::SRVMask);
	// Up to here passes were only recorded; the GPU commands are issued by this call.
	Graph.Execute();
}
