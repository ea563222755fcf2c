/*
 * Compares Attribute_name_hash with a local FNV-1a model and with fixed values. The fixed values
 * matter because other tests use them as literals, and a change to the basis would alter the key
 * of every named attribute.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/attributes/attributes.h"

namespace brim {
namespace {

// FNV-1a written from its definition, over an explicit byte count.
uint64_t Fnv1a(const std::string& s, uint64_t basis) {
  uint64_t h = basis;
  // Taking the bytes as unsigned keeps values such as 0xff from being sign-extended before the
  // xor.
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

TEST(AttributeNameHash, KnownValues) {
  struct Case {
    const char* name;
    uint64_t expected;
  };
  const Case cases[] = {
      {nullptr, 0x14650fb0739d0383ull},
      {"", 0x14650fb0739d0383ull},
      {"a", 0x44bd8ad473cd9906ull},
      {"thickness", 0x0b698fa0ef816f3bull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
    EXPECT_EQ(Attribute_name_hash(c.name), c.expected);
    // A std::string cannot be built from a null pointer, so the null case is checked against its
    // fixed value only.
    if (c.name != nullptr) {
      EXPECT_EQ(Fnv1a(c.name, kAttributeNameBasis), c.expected);
    }
  }
}

TEST(AttributeNameHash, MatchesModelOnHighBytesAndStopsAtNul) {
  const std::string names[] = {"material_slot", "uv\xff\x80seam", "P", "skin_weights_0123456789"};
  for (const std::string& n : names) EXPECT_EQ(Attribute_name_hash(n.c_str()), Fnv1a(n, kAttributeNameBasis)) << n;
  // The literal holds five characters, but hashing ends at the nul after "ab".
  EXPECT_EQ(Attribute_name_hash("ab\0cd"), Attribute_name_hash("ab"));
  // Not the usual FNV offset basis.
  EXPECT_NE(Attribute_name_hash("a"), Fnv1a("a", 0xcbf29ce484222325ull));
}

}  // namespace
}  // namespace brim
