// Shared helpers of the ocean tests: the actor's private state, the
// reference file written by data/make_spectrum_reference.py.
#pragma once

#include "BrimOcean.h"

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
};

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
