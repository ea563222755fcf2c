// Section packing against a float32 port written from its description
// (pack_reference.txt, made by make_pack_reference.py), and the packing's
// promises on small sections.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cables/wrap_solve/cable_wrap_solve.h"

namespace brim {
namespace {

// splitmix64 written out: increment, then the output function.
uint64_t Splitmix(uint64_t x) {
  uint64_t z = x + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// One reference section: n centres (u, v) with radii r and held flags as input, and pu, pv as the
// centres expected after packing. Each vector holds n entries.
struct PackCase {
  uint32_t n = 0;
  float tightness = 0;
  uint64_t seed = 0;
  std::vector<float> u, v, r, pu, pv;
  std::vector<uint8_t> held;
};

// Each line holds n, tightness and seed, a separator token, the n values of u, of v, of r and of
// held, a second separator, then pu and pv. A file that can't be opened gives an empty list, which
// the count of 36 in the first test catches.
std::vector<PackCase> ReadCases() {
  std::ifstream in(std::string(BRIM_CABLES_TEST_DIR) + "/wrap_solve/pack_reference.txt");
  std::vector<PackCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    PackCase c;
    std::string bar;
    s >> c.n >> c.tightness >> c.seed >> bar;
    // Sizes its vector from c.n, so the header must be read before the first call.
    auto floats = [&](std::vector<float>* out) {
      out->resize(c.n);
      for (float& x : *out) s >> x;
    };
    floats(&c.u);
    floats(&c.v);
    floats(&c.r);
    c.held.resize(c.n);
    for (uint8_t& h : c.held) {
      // Read through an int: extracting straight into a uint8_t takes a character, so "1" would
      // become 49.
      int x = 0;
      s >> x;
      h = uint8_t(x);
    }
    s >> bar;
    floats(&c.pu);
    floats(&c.pv);
    // A short or malformed line leaves the stream failed and its case is dropped.
    if (s) cases.push_back(c);
  }
  return cases;
}

TEST(CableWrapPackSection, EqualsTheFloat32Port) {
  const std::vector<PackCase> cases = ReadCases();
  ASSERT_EQ(cases.size(), 36u);
  for (size_t k = 0; k < cases.size(); ++k) {
    // Packing overwrites u and v in place, so it works on a copy.
    PackCase c = cases[k];
    CableWrap_pack_section(c.u.data(), c.v.data(), c.r.data(), c.held.data(), c.n, c.tightness, c.seed);
    for (uint32_t i = 0; i < c.n; ++i) {
      EXPECT_NEAR(c.u[i], c.pu[i], 1e-5) << "case " << k << " centre " << i;
      EXPECT_NEAR(c.v[i], c.pv[i], 1e-5) << "case " << k << " centre " << i;
    }
  }
}

TEST(CableWrapPackSection, HeldCentresStayAndTightSectionsDoNotOverlap) {
  for (const PackCase& ref : ReadCases()) {
    if (ref.tightness != 1.0f) continue;
    PackCase c = ref;
    CableWrap_pack_section(c.u.data(), c.v.data(), c.r.data(), c.held.data(), c.n, 1.0f, c.seed);
    for (uint32_t i = 0; i < c.n; ++i) {
      if (c.held[i]) {
        EXPECT_EQ(c.u[i], ref.u[i]);
        EXPECT_EQ(c.v[i], ref.v[i]);
      }
      for (uint32_t j = 0; j < i; ++j) {
        // Neither centre of a held pair may move, so an overlap already in the input remains.
        if (c.held[i] && c.held[j]) continue;
        EXPECT_GT(std::hypot(c.u[i] - c.u[j], c.v[i] - c.v[j]), 0.999f * (c.r[i] + c.r[j]));
      }
    }
  }
}

TEST(CableWrapPackSection, LoneCentreMovesByTheTightness) {
  struct Row {
    uint8_t held;
    float tightness, u, v;
  };
  // A free lone centre is scaled towards the origin by 1 - tightness: at 0.25, (0.1, -0.04)
  // becomes (0.075, -0.03).
  const Row rows[] = {{0, 1.0f, 0.0f, 0.0f}, {0, 0.25f, 0.075f, -0.03f}, {1, 1.0f, 0.1f, -0.04f}, {0, 0.0f, 0.1f, -0.04f}};
  for (const Row& row : rows) {
    float u = 0.1f, v = -0.04f, r = 0.01f;
    CableWrap_pack_section(&u, &v, &r, &row.held, 1, row.tightness, 7);
    EXPECT_FLOAT_EQ(u, row.u);
    EXPECT_FLOAT_EQ(v, row.v);
  }
  CableWrap_pack_section(nullptr, nullptr, nullptr, nullptr, 0, 1.0f, 7);  // nothing to pack
}

TEST(CableWrapPackSection, LooseSectionWithoutOverlapsStays) {
  // The closest pair is about 0.112 apart against a radius sum of at most 0.03, so at zero
  // tightness nothing has cause to move.
  float u[3] = {-0.1f, 0.0f, 0.1f}, v[3] = {0.0f, 0.05f, 0.0f};
  const float r[3] = {0.01f, 0.01f, 0.02f};
  const uint8_t held[3] = {0, 0, 0};
  CableWrap_pack_section(u, v, r, held, 3, 0.0f, 99);
  EXPECT_EQ(u[0], -0.1f);
  EXPECT_EQ(v[1], 0.05f);
  EXPECT_EQ(u[2], 0.1f);
}

TEST(CableWrapPackSection, CoincidentCentresPartAlongTheSeededDirection) {
  // Two equal free centres at one place: the first parting sends them
  // opposite ways along the seeded angle, and the draws keep them on it.
  for (uint64_t seed : {1ull, 12345ull, 0xFFFFFFFFFFFFFFFFull}) {
    float u[2] = {0.02f, 0.02f}, v[2] = {0.0f, 0.0f};
    const float r[2] = {0.01f, 0.01f};
    const uint8_t held[2] = {0, 0};
    CableWrap_pack_section(u, v, r, held, 2, 1.0f, seed);
    const uint64_t key = Splitmix(Splitmix(Splitmix(0) ^ seed) + 1 * 0xD6E8FEB86659FD93ull);
    // The shift keeps the top 24 bits of the key, and dividing by 2^24 gives a fraction of a turn
    // in [0, 1): 0x800000 gives half a turn, a = pi.
    const double a = 2.0 * M_PI * double(key >> 40) / 16777216.0;
    const double dx = u[1] - u[0], dy = v[1] - v[0], d = std::hypot(dx, dy);
    EXPECT_NEAR(dx / d, std::cos(a), 1e-4);
    EXPECT_NEAR(dy / d, std::sin(a), 1e-4);
    // The pair parts evenly about its start, even at tightness 1, where a lone centre goes to the
    // origin.
    EXPECT_NEAR(0.5f * (u[0] + u[1]), 0.02f, 1e-6);
    // The radii sum to 0.02, so this asks for a small gap beyond mere contact.
    EXPECT_GE(d, 0.0201);
    // The same call gives the same answer: the direction is a pure draw.
    float u2[2] = {0.02f, 0.02f}, v2[2] = {0.0f, 0.0f};
    CableWrap_pack_section(u2, v2, r, held, 2, 1.0f, seed);
    EXPECT_EQ(u2[1], u[1]);
    EXPECT_EQ(v2[1], v[1]);
  }
}

}  // namespace
}  // namespace brim
