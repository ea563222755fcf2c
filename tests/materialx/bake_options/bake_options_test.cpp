// Defaults of the bake options.
#include <gtest/gtest.h>

#include <cstring>

#include "materialx/bake_options/bake_options.h"

namespace brim {
namespace {

TEST(MtlxBakeOptions, InitWritesEveryDefault) {
  MtlxBakeOptions o;
  // The fill pattern makes a field that the init call skips show up as a wrong value. Zeroed
  // memory would hide a missing write to fields whose default is 0, such as force.
  std::memset(&o, 0x5A, sizeof o);
  Mtlx_bake_options_init(&o);
  EXPECT_EQ(o.cache_dir, nullptr);
  EXPECT_EQ(o.max_size, 8192);
  EXPECT_EQ(o.default_size, 1024);
  EXPECT_EQ(o.bake, 1);
  EXPECT_EQ(o.force, 0);
  EXPECT_EQ(o.allow_references, 1);
  EXPECT_EQ(o.view_direction[0], 0.0f);
  EXPECT_EQ(o.view_direction[1], 0.0f);
  EXPECT_EQ(o.view_direction[2], -1.0f);
  EXPECT_EQ(o.unit_scale, 1.0f);
  EXPECT_EQ(o.normal_mode, 0);
  EXPECT_EQ(o.consumer_transforms, 0);
  EXPECT_EQ(o.consumer_flips_green, 0);
  // A null pointer must be accepted; the test passes by returning from the call.
  Mtlx_bake_options_init(nullptr);
}

}  // namespace
}  // namespace brim
