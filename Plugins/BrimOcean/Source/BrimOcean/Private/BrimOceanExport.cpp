// ExportTargets: every simulation target and the shore map read back and
// written as raw float32 RGBA for inspection outside the editor.
#include "BrimOceanExport.h"

#include "BrimOcean.h"
#include "BrimOceanSimulation.h"
#include "HAL/FileManager.h"
#include "Misc/FileHelper.h"

#include <bit>

// The encoder stores floats directly into the byte buffer, so little-endian files need a
// little-endian machine. Any other target fails to compile.
static_assert(std::endian::native == std::endian::little, "dump files are written in the machine's byte order");

namespace
{
constexpr uint32 HalfExponentMask = 0x1f;
// Rebiases the exponent by 112, the difference between the float bias of 127 and the half bias of
// 15.
constexpr int32 HalfToFloatBias = 127 - 15;
constexpr float HalfSubnormalUnit = 1.0f / 16777216.0f;  // 2^-24
}

// Rebuilds the float from the sign, exponent and mantissa fields. For 0x3c00 the exponent is 15,
// 15 + 112 = 127 and the mantissa is 0, which gives 0x3f800000, or 1.0.
float BrimOceanHalfToFloat(uint16 Half)
{
	const uint32 Sign = static_cast<uint32>(Half & 0x8000u) << 16;
	const uint32 Exponent = (Half >> 10) & HalfExponentMask;
	const uint32 Mantissa = Half & 0x3ffu;
	uint32 Bits;
	if (Exponent == HalfExponentMask)
	{
		// An all-ones exponent stays all ones: mantissa 0 is infinity, anything else is NaN with
		// its payload in the top mantissa bits.
		Bits = Sign | 0x7f800000u | (Mantissa << 13);
	}
	else if (Exponent != 0)
	{
		Bits = Sign | ((Exponent + HalfToFloatBias) << 23) | (Mantissa << 13);
	}
	else
	{
		// Zero or subnormal: Mantissa x 2^-24 is exact in float.
		Bits = Sign | std::bit_cast<uint32>(static_cast<float>(Mantissa) * HalfSubnormalUnit);
	}
	return std::bit_cast<float>(Bits);
}

void BrimOceanEncodeDump(const TArray<FFloat16Color>& Pixels, const float* Trailer, int32 TrailerCount,
	TArray<uint8>& OutBytes)
{
	// Four floats per pixel plus the trailer: 256 x 256 pixels without one take 65536 x 4 x 4 =
	// 1048576 bytes. OutBytes is resized to fit, so one buffer can serve many calls.
	const size_t Floats = Pixels.size() * 4 + static_cast<size_t>(TrailerCount);
	OutBytes.resize(Floats * sizeof(float));
	float* Out = reinterpret_cast<float*>(OutBytes.data());
	for (const FFloat16Color& P : Pixels)
	{
		*Out++ = BrimOceanHalfToFloat(P.R.Encoded);
		*Out++ = BrimOceanHalfToFloat(P.G.Encoded);
		*Out++ = BrimOceanHalfToFloat(P.B.Encoded);
		*Out++ = BrimOceanHalfToFloat(P.A.Encoded);
	}
	// With a count of 0 Trailer is never read and may be null.
	for (int32 I = 0; I < TrailerCount; ++I)
	{
		*Out++ = Trailer[I];
	}
}

bool ABrimOcean::ExportTargets(const FString& Directory)
{
	// Waits for queued render work, so the readback sees the finished passes.
	FlushRenderingCommands();
	IFileManager::Get().MakeDirectory(*Directory, true);
	bool bResult = true;
	TArray<FFloat16Color> Pixels;
	TArray<uint8> Bytes;
	for (int32 I = 0; I < Targets.Num(); ++I)
	{
		FTextureRenderTargetResource* Resource = Targets[I] ? Targets[I]->GameThread_GetRenderTargetResource() : nullptr;
		if (!Resource || !Resource->ReadFloat16Pixels(Pixels))
		{
			// A missing or unreadable target makes the result false, but the others are still
			// written.
			bResult = false;
			continue;
		}
		BrimOceanEncodeDump(Pixels, nullptr, 0, Bytes);
		// The index splits into kind and cascade. With four targets per cascade, index 6 is kind 6
		// % 4 = 2 of cascade 6 / 4 = 1.
		const FString Name = FString::Printf(TEXT("%s%d.f32"), BrimOceanTargetKinds[I % BrimOceanTargetsPerCascade],
			I / BrimOceanTargetsPerCascade);
		// The save stands left of &&, so it runs even after an earlier failure.
		bResult = FFileHelper::SaveArrayToFile(Bytes, *FPaths::Combine(Directory, Name)) && bResult;
	}
	if (ShoreMap && bShoreValid)
	{
		FTextureRenderTargetResource* Resource = ShoreMap->GameThread_GetRenderTargetResource();
		if (Resource && Resource->ReadFloat16Pixels(Pixels))
		{
			// The trailer stores the region's three values and the map's width, so a reader can
			// place the pixels without other data.
			const float Trailer[4] = {ShoreRegion.R, ShoreRegion.G, ShoreRegion.B, static_cast<float>(ShoreMap->SizeX)};
			BrimOceanEncodeDump(Pixels, Trailer, 4, Bytes);
			bResult = FFileHelper::SaveArrayToFile(Bytes, *FPaths::Combine(Directory, TEXT("Shore.f32"))) && bResult;
		}
	}
	return bResult;
}
