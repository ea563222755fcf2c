// Shared helpers of the ocean tests: the actor's private state, the
// reference file written by data/make_spectrum_reference.py.
#pragma once

#include "BrimOcean.h"
#include "BrimOceanShore.h"
#include "BrimOceanSimulation.h"
#include "BrimOceanUnderwater.h"
#include "standin_render.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct FBrimOceanTestAccess
{
	static double& SimTime(ABrimOcean& A) { return A.SimTime; }
	static double& PrevSimTime(ABrimOcean& A) { return A.PrevSimTime; }
	static float* HeightVariance(ABrimOcean& A) { return A.CascadeHeightVariance; }
	static float* SlopeVariance(ABrimOcean& A) { return A.CascadeSlopeVariance; }
	static float* PatchSize(ABrimOcean& A) { return A.CascadePatchSize; }
	static bool ShoreDirty(const ABrimOcean& A) { return A.bShoreDirty; }
	static bool HasRenderState(const ABrimOcean& A) { return A.RenderState != nullptr; }
	static bool HasViewExtension(const ABrimOcean& A) { return A.ViewExtension != nullptr; }
	static double LastShoreCaptureTime(const ABrimOcean& A) { return A.LastShoreCaptureTime; }
	static FLinearColor ShoreRegion(const ABrimOcean& A) { return A.ShoreRegion; }
	static uint32 SpectrumHash(const ABrimOcean& A) { return A.SpectrumHash; }
	static UMaterial* AppliedBaseMaterial(const ABrimOcean& A) { return A.AppliedBaseMaterial; }
	static int64 LastFoamStepIndex(const ABrimOcean& A) { return A.LastFoamStepIndex; }
	static float PeakWavelength(const ABrimOcean& A) { return A.PeakWavelength; }
	static bool ShoreValid(const ABrimOcean& A) { return A.bShoreValid; }
	static bool ShoreCapturePending(const ABrimOcean& A) { return A.bShoreCapturePending; }
	static FVector2D ShoreCaptureCenter(const ABrimOcean& A) { return A.ShoreCaptureCenter; }
	static double ShoreCaptureSize(const ABrimOcean& A) { return A.ShoreCaptureSize; }
	static void SetShoreCapture(ABrimOcean& A, FVector2D Center, double Size)
	{
		A.ShoreCaptureCenter = Center;
		A.ShoreCaptureSize = Size;
	}
	static void ClearShoreDirty(ABrimOcean& A) { A.bShoreDirty = false; }
	static int32 ShoreActorCount(const ABrimOcean& A) { return A.ShoreActors.Num(); }
	static void ResetRenderState(ABrimOcean& A) { A.RenderState.reset(); }
	static void ApplyMaterial(ABrimOcean& A) { A.ApplyMaterial(); }
	static void EnsureTargets(ABrimOcean& A) { A.EnsureTargets(); }
	static void UpdateShore(ABrimOcean& A) { A.UpdateShore(); }
	static void UpdateUnderwater(ABrimOcean& A) { A.UpdateUnderwater(); }
	static void OnSceneActorChanged(ABrimOcean& A, AActor* Actor) { A.OnSceneActorChanged(Actor); }
	static FBrimOceanViewExtension* ViewExtension(const ABrimOcean& A) { return A.ViewExtension.get(); }
	static int32 SimulationSteps(const ABrimOcean& A) { return A.SimulationSteps; }
};

// The compute passes of one graph split by cascade: each cascade's record
// ends where its Mom target gets its final access.
inline std::vector<std::vector<FStandInPassRecord>> PassesByCascade(const FStandInGraphRecord& Graph)
{
	std::vector<std::vector<FStandInPassRecord>> Cascades(1);
	for (const FStandInPassRecord& P : Graph.Passes)
	{
		if (P.Kind == "AccessFinal" && P.Name == "BrimOcean.Mom")
		{
			Cascades.emplace_back();
			continue;
		}
		Cascades.back().push_back(P);
	}
	Cascades.pop_back();
	return Cascades;
}

inline std::vector<std::string> NamesOf(const std::vector<FStandInPassRecord>& Passes, const std::string& Kind = "Compute")
{
	std::vector<std::string> Names;
	for (const FStandInPassRecord& P : Passes)
	{
		if (P.Kind == Kind)
		{
			Names.push_back(P.Name);
		}
	}
	return Names;
}

inline std::vector<FStandInPassRecord> Named(const std::vector<FStandInPassRecord>& Passes, const std::string& Name)
{
	std::vector<FStandInPassRecord> Out;
	for (const FStandInPassRecord& P : Passes)
	{
		if (P.Name == Name)
		{
			Out.push_back(P);
		}
	}
	return Out;
}

inline double ParamNumber(const FStandInPassRecord& P, const std::string& Key)
{
	return std::strtod(P.Param(Key).c_str(), nullptr);
}

// Lines of the reference file, each split into its first word and numbers.
struct FReferenceLine
{
	std::string Tag;
	std::vector<std::string> Words;
	double Number(size_t I) const { return std::strtod(Words[I].c_str(), nullptr); }
};

inline std::vector<FReferenceLine> ReadReference()
{
	std::ifstream In(std::string(BRIMOCEAN_TEST_DATA) + "/spectrum_reference.txt");
	std::vector<FReferenceLine> Lines;
	std::string Text;
	while (std::getline(In, Text))
	{
		std::istringstream S(Text);
		FReferenceLine L;
		S >> L.Tag;
		std::string W;
		while (S >> W)
		{
			L.Words.push_back(W);
		}
		Lines.push_back(L);
	}
	return Lines;
}
