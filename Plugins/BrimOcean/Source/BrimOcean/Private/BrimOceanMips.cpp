// Mip chains of the displacement, derivative and moment targets of one
// cascade: two levels per dispatch from one source level, then single
// levels for what is left.
#include "BrimOceanShaders.h"
#include "BrimOceanSimulation.h"

namespace
{
constexpr int32 TopLevelSize = 256;
constexpr int32 GroupEdge = 8;

// The size halves per level and stops at 1: level 2 is 256 >> 2 = 64 and level 8 is 1.
int32 LevelSize(int32 Level)
{
	return FMath::Max(TopLevelSize >> Level, 1);
}

FIntVector GroupsFor(int32 Size)
{
	// Rounds up so that a partial group still covers the edge: size 64 needs 8 groups and size 1
	// still needs one.
	const int32 G = (Size + GroupEdge - 1) / GroupEdge;
	return FIntVector{G, G, 1};
}
}

// Level 0 of all three textures must be written before this is called. Each later level is read
// from one produced earlier, and the graph orders the passes by those dependencies.
void AddMipChainPasses(FRDGBuilder& GraphBuilder, FGlobalShaderMap* ShaderMap, FRDGTextureRef Disp,
	FRDGTextureRef Deriv, FRDGTextureRef Mom)
{
	// The shortest chain sets the limit, as each shared dispatch writes the same levels of all
	// three textures.
	const int32 Mips = FMath::Min(Disp->Desc.NumMips, FMath::Min(Deriv->Desc.NumMips, Mom->Desc.NumMips));
	FRDGTextureRef Textures[3] = {Disp, Deriv, Mom};

	int32 Level = 0;
	// Runs while two more levels exist. Nine mips take four rounds, from levels 0, 2, 4 and 6, and
	// leave nothing over; eight take three and leave level 7 to the loop below.
	for (; Level + 2 < Mips; Level += 2)
	{
		auto* P = GraphBuilder.AllocParameters<FBrimOceanDownsample2CS::FParameters>();
		P->SrcA = GraphBuilder.CreateSRV(FRDGTextureSRVDesc::CreateForMipLevel(Disp, Level));
		P->SrcB = GraphBuilder.CreateSRV(FRDGTextureSRVDesc::CreateForMipLevel(Deriv, Level));
		P->SrcC = GraphBuilder.CreateSRV(FRDGTextureSRVDesc::CreateForMipLevel(Mom, Level));
		P->DstA1 = GraphBuilder.CreateUAV(FRDGTextureUAVDesc(Disp, Level + 1));
		P->DstB1 = GraphBuilder.CreateUAV(FRDGTextureUAVDesc(Deriv, Level + 1));
		P->DstC1 = GraphBuilder.CreateUAV(FRDGTextureUAVDesc(Mom, Level + 1));
		P->DstA2 = GraphBuilder.CreateUAV(FRDGTextureUAVDesc(Disp, Level + 2));
		P->DstB2 = GraphBuilder.CreateUAV(FRDGTextureUAVDesc(Deriv, Level + 2));
		P->DstC2 = GraphBuilder.CreateUAV(FRDGTextureUAVDesc(Mom, Level + 2));
		// The dispatch is sized by the smaller of the two destinations: from level 0 that is level
		// 2, 64 texels wide, so 8 x 8 groups.
		const int32 Size = LevelSize(Level + 2);
		P->Dst2Size = FIntPoint{Size, Size};
		FComputeShaderUtils::AddPass(GraphBuilder, RDG_EVENT_NAME("BrimOcean.Mips%d-%d", Level + 1, Level + 2),
			ERDGPassFlags::Compute, TShaderMapRef<FBrimOceanDownsample2CS>(ShaderMap), P, GroupsFor(Size));
	}

	for (FRDGTextureRef Texture : Textures)
	{
		// Level is now the last one filled, so this continues right after it, once per texture.
		for (int32 Dst = Level + 1; Dst < Mips; ++Dst)
		{
			auto* P = GraphBuilder.AllocParameters<FBrimOceanDownsampleCS::FParameters>();
			P->Src = GraphBuilder.CreateSRV(FRDGTextureSRVDesc::CreateForMipLevel(Texture, Dst - 1));
			P->Dst = GraphBuilder.CreateUAV(FRDGTextureUAVDesc(Texture, Dst));
			const int32 Size = LevelSize(Dst);
			P->DstSize = FIntPoint{Size, Size};
			FComputeShaderUtils::AddPass(GraphBuilder, RDG_EVENT_NAME("BrimOcean.Mip%d", Dst), ERDGPassFlags::Compute,
				TShaderMapRef<FBrimOceanDownsampleCS>(ShaderMap), P, GroupsFor(Size));
		}
	}
}
