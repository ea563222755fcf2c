// The debug dump's encoding: half floats to single precision, whole pixels
// to the bytes of a dump file.
#pragma once

#include "CoreMinimal.h"
#include "TextureResource.h"

// The exact single-precision value of a half (subnormals, infinities and
// NaN payloads kept).
float BrimOceanHalfToFloat(uint16 Half);

// Pixels as little-endian float32 RGBA, followed by Trailer (may be empty).
void BrimOceanEncodeDump(const TArray<FFloat16Color>& Pixels, const float* Trailer, int32 TrailerCount,
	TArray<uint8>& OutBytes);
