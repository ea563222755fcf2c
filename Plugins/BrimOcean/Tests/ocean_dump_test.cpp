// The debug dump: one raw float32 RGBA file per target, the shore file with
// its trailer, and the half-to-float conversion against numpy's.
#include "ocean_files_support.h"
#include "ocean_support.h"

#include "BrimOceanExport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace {

// Builds an ocean with its targets ready, dumps it into a private temporary folder and reads the
// bytes back. Export aims two levels below the folder that exists, so the exporter has to create
// the directories itself. Tests plant pixels or failures in the render targets first, then compare
// sizes, bits and which files are present.
struct OceanDump : ::testing::Test {
  void SetUp() override {
    StandIn_reset();
    Ocean.OceanMaterial = &Surface;
    Ocean.OnConstruction(FTransform::Identity);
  }
  bool Export() { return Ocean.ExportTargets(FString(Folder.Str() + "/dump/sub")); }
  std::string File(const std::string& Name) const { return Folder / ("dump/sub/" + Name); }
  // Declared before the ocean, so it is destroyed after the actor that points to it.
  UMaterial Surface;
  ABrimOcean Ocean;
  FTempFolder Folder{"dump"};
};

// 1048576 bytes are 65536 pixels of four 4-byte floats. Index 6 gives kind 6 % 4 = 2 and cascade 6
// / 4 = 1, hence Deriv1.
TEST_F(OceanDump, EveryTargetBecomesAMegabyteOfZerosBeforeTheFirstFrame) {
  EXPECT_TRUE(Export());
  const char* Kinds[4] = {"Disp", "DispPrev", "Deriv", "Mom"};
  for (int I = 0; I < 12; ++I) {
    const std::string Name = std::string(Kinds[I % 4]) + std::to_string(I / 4) + ".f32";
    const std::string Bytes = ReadText(File(Name));
    ASSERT_EQ(Bytes.size(), 1048576u) << Name;
    EXPECT_EQ(Bytes.find_first_not_of('\0'), std::string::npos) << Name;
  }
  // No shore map has been made yet, so no file may appear for it.
  EXPECT_FALSE(std::filesystem::exists(File("Shore.f32")));
}

TEST_F(OceanDump, PixelsAreWrittenInOrderAsFloats) {
  FTextureRenderTargetResource* R = Ocean.Targets[6]->GameThread_GetRenderTargetResource();
  R->Pixels[0] = {{0x3c00}, {0xc000}, {0x0001}, {0x7c00}};  // 1, -2, 2^-24, +inf
  // 0x3555 has exponent 13 and mantissa 0x155. Rebased, the exponent is 13 - 15 + 127 = 125, and
  // the mantissa moves up 13 bits, which gives 0x3eaaa000.
  R->Pixels[257] = {{0x3555}, {0}, {0}, {0x7e01}};
  // Longer than the dump, so bytes left over from the old file would show in the size.
  WriteText(File("Deriv1.f32"), std::string(5000000, 'x'));  // overwritten, not appended
  EXPECT_TRUE(Export());
  const std::string Bytes = ReadText(File("Deriv1.f32"));
  ASSERT_EQ(Bytes.size(), 1048576u);
  float F[4];
  std::memcpy(F, Bytes.data(), 16);
  EXPECT_EQ(F[0], 1.0f);
  EXPECT_EQ(F[1], -2.0f);
  EXPECT_EQ(F[2], std::ldexp(1.0f, -24));
  EXPECT_TRUE(std::isinf(F[3]));
  // Compared as bits, since a NaN never equals itself and its payload matters here.
  uint32_t Bits[4];
  std::memcpy(Bits, Bytes.data() + 257 * 16, 16);
  EXPECT_EQ(Bits[0], 0x3eaaa000u);
  EXPECT_EQ(Bits[3], 0x7fc02000u);
}

TEST_F(OceanDump, ShoreFileCarriesItsRegionAndSize) {
  UWorld World;
  Ocean.World = &World;
  // The map becomes valid only with the second update in this setup, so both calls are needed.
  FBrimOceanTestAccess::UpdateShore(Ocean);
  FBrimOceanTestAccess::UpdateShore(Ocean);
  ASSERT_TRUE(FBrimOceanTestAccess::ShoreValid(Ocean));
  EXPECT_TRUE(Export());
  const std::string Bytes = ReadText(File("Shore.f32"));
  // 512 * 512 * 16 = 4194304 bytes of pixels plus a 16-byte trailer.
  ASSERT_EQ(Bytes.size(), 4194320u);
  float Trailer[4];
  std::memcpy(Trailer, Bytes.data() + Bytes.size() - 16, 16);
  const FLinearColor Region = FBrimOceanTestAccess::ShoreRegion(Ocean);
  EXPECT_EQ(Trailer[0], Region.R);
  EXPECT_EQ(Trailer[1], Region.G);
  EXPECT_EQ(Trailer[2], Region.B);
  // The fourth float holds the resolution, not the region's alpha.
  EXPECT_EQ(Trailer[3], 512.0f);
  // A shore map that fails to read back writes nothing and costs nothing.
  std::filesystem::remove(File("Shore.f32"));
  Ocean.ShoreMap->GameThread_GetRenderTargetResource()->bStandInReadFails = true;
  EXPECT_TRUE(Export());
  EXPECT_FALSE(std::filesystem::exists(File("Shore.f32")));
}

TEST_F(OceanDump, FailedTargetsDoNotStopTheOthers) {
  // Two kinds of failure: element 0, Disp0, has no resource, and element 7, Mom1, has one that
  // cannot be read.
  Ocean.Targets[0]->Resource.reset();
  Ocean.Targets[7]->GameThread_GetRenderTargetResource()->bStandInReadFails = true;
  EXPECT_FALSE(Export());
  EXPECT_FALSE(std::filesystem::exists(File("Disp0.f32")));
  EXPECT_FALSE(std::filesystem::exists(File("Mom1.f32")));
  // The last of the twelve targets, so it proves that the loop went on past both failures.
  EXPECT_TRUE(std::filesystem::exists(File("Mom2.f32")));
}

TEST_F(OceanDump, PendingFramesAreFlushedFirst) {
  Ocean.Tick(0.016f);
  // Guards the check below, which would pass trivially if the tick had queued nothing.
  EXPECT_FALSE(StandIn_render_queue().empty());
  Export();
  EXPECT_TRUE(StandIn_render_queue().empty());
}

TEST(OceanHalf, EveryHalfConvertsAsNumpyDoes) {
  // zlib.crc32(np.arange(65536).astype(np.uint16).view(np.float16).astype(np.float32).tobytes())
  std::vector<float> All(65536);
  for (uint32_t H = 0; H < 65536; ++H) All[H] = BrimOceanHalfToFloat(static_cast<uint16>(H));
  // One checksum covers all 65536 inputs, NaN payloads included, but cannot tell which one is
  // wrong.
  EXPECT_EQ(FCrc::MemCrc32(All.data(), static_cast<int32>(All.size() * sizeof(float))), 0xe0c069f3u);
  struct Case { uint16 Half; uint32_t Bits; };
  // Named edges that locate a fault: smallest and largest subnormal, one, largest finite value,
  // infinity and NaNs of both signs. 0xfd55 has its quiet bit clear and must keep it clear.
  for (const Case& C : {Case{0x0001, 0x33800000}, Case{0x03ff, 0x387fc000}, Case{0x3c00, 0x3f800000},
                        Case{0x7bff, 0x477fe000}, Case{0x7c00, 0x7f800000}, Case{0x7e01, 0x7fc02000},
                        Case{0x8001, 0xb3800000}, Case{0xfc00, 0xff800000}, Case{0xfd55, 0xffaaa000}})
    EXPECT_EQ(std::bit_cast<uint32_t>(BrimOceanHalfToFloat(C.Half)), C.Bits) << std::hex << C.Half;
}

}  // namespace
