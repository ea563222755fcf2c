// The value readers and primvar views over small usda stages, and a mesh
// read on one thread and on fifteen.
#include <cmath>
#include <cstring>
#include <thread>

#include "usd/crate_values/crate_values.h"
#include "usd/world/world_fixture.h"

namespace brim {
namespace {

// Four points, two faces and six corners give three different counts, so the length of a primvar
// without a usable interpolation token can tell which one it belongs to.
const char kValues[] = R"(#usda 1.0
(
    startTimeCode = 5
)
def Mesh "M"
{
    int[] faceVertexCounts = [3, 3]
    int[] faceVertexIndices = [0, 1, 2, 0, 2, 3]
    point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
    texCoord2h[] primvars:sth = [(0.5, 0.25), (1, 0), (0, 1), (0.75, 2)] (
        interpolation = "vertex"
    )
    float[] primvars:both = [1, 2, 3, 4]
    float[] primvars:corners = [1, 2, 3, 4, 5, 6]
    float[] primvars:faces = [7, 8]
    float[] primvars:odd = [1, 2, 3] (
        interpolation = "sideways"
    )
    float[] primvars:odd4 = [1, 2, 3, 4] (
        interpolation = "sideways"
    )
    float[] primvars:one = [9]
    float[] primvars:uni = [5] (
        elementSize = 2
    )
    int[] primvars:uni:indices = [0, 0]
    color3f primvars:displayColor = (0.25, 0.5, 0.75)
    float[] primvars:held = [1, 2, 3, 4] (
        interpolation = "constant"
    )
    double[] primvars:dbl = [0.5, 1.5] (
        interpolation = "uniform"
    )
    bool flag = 1
    bool off = 0
    float3[] colours = [(1, 2, 3)]
    color3f tint = (0.1, 0.2, 0.3)
    float single = 2.5
    double twice = 4.25
    token orientation = "leftHanded"
    token[] many = ["a", "b"]
    float blocked = None
    int[] ints = [1, -2, 3]
    uchar[] bytes = [1, 2, 255]
}
)";

// The members initialise in declaration order: the folder must exist before the stage file is put
// into it, and the stage before the prim is looked up.
struct Mesh {
  WorldFolder folder{"values"};
  WorldStage s{folder.put("values.usda", kValues)};
  BrimUsdMeshWork work;
  int32_t prim = s.prim("/M");
  // No mesh is read here, so the counts that primvar lengths are compared with are filled in by
  // hand to match kValues; the six corners are 3 + 3 from faceVertexCounts.
  Mesh() {
    work.head.point_count = 4;
    work.head.face_count = 2;
    work.head.face_vertex_index_count = 6;
  }
  uint32_t t(const char* name) { return s.token(name); }
};

TEST(UsdWorldValues, PrimvarViewsTable) {
  Mesh m;
  ASSERT_EQ(m.s.result, 1) << BrimUsdStage_error(m.s.stage);
  // In the interpolation column 1 is constant, 2 uniform, 3 vertex and 4 face varying. An authored
  // known token wins, as with held, which stays 1 although its four values match the points.
  // Otherwise the count decides, and fallback is used when the count settles nothing: odd has
  // three values, matching neither 4, 2 nor 6, and takes its fallback of 4.
  struct Case {
    const char* name;
    uint32_t fallback;
    bool ok;
    uint32_t elements, components, interpolation, index_count;
    std::vector<float> first;
  } cases[] = {
      {"primvars:sth", 1, true, 4, 2, 3, 0, {0.5f, 0.25f, 1.0f, 0.0f}},  // halves converted
      {"primvars:both", 1, true, 4, 1, 3, 0, {1, 2}},  // points and corners would both fit: vertex first
      {"primvars:corners", 1, true, 6, 1, 4, 0, {1}},
      {"primvars:faces", 1, true, 2, 1, 2, 0, {7, 8}},
      {"primvars:odd", 4, true, 3, 1, 4, 0, {1}},  // unknown token: no count matches, the default
      {"primvars:odd4", 1, true, 4, 1, 3, 0, {1}},   // unknown token: inferred, not the default
      {"primvars:one", 2, true, 1, 1, 2, 0, {9}},    // one element: the default
      {"primvars:uni", 1, true, 1, 1, 2, 2, {5}},    // the index count infers uniform; elementSize unused
      {"primvars:displayColor", 1, true, 1, 3, 1, 0, {0.25f, 0.5f, 0.75f}},
      {"primvars:held", 3, true, 4, 1, 1, 0, {1}},
      {"primvars:dbl", 1, true, 2, 1, 2, 0, {0.5f, 1.5f}},
      {"primvars:missing", 1, false, 0, 0, 0, 0, {}},
      {"many", 1, false, 0, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The view may point into this buffer, so it has to live as long as the view is read.
    std::vector<float> scratch;
    BrimUsdPrimvarView view{};
    const bool ok = BrimUsdWorld_read_primvar(&m.s.context, &m.work, m.prim, m.t(c.name), c.fallback, &scratch, &view);
    ASSERT_EQ(ok, c.ok);
    // A refused read leaves nothing to check. It also keeps the row named many away from the
    // substr below, which would throw because that name is shorter than the prefix.
    if (!ok) continue;
    EXPECT_EQ(view.element_count, c.elements);
    EXPECT_EQ(view.component_count, c.components);
    EXPECT_EQ(view.interpolation, c.interpolation);
    EXPECT_EQ(view.index_count, c.index_count);
    // Indices are non-null exactly when there are some; only uni has them, two indices onto a
    // single value.
    EXPECT_EQ(view.indices != nullptr, c.index_count > 0);
    for (size_t k = 0; k < c.first.size(); ++k) EXPECT_FLOAT_EQ(view.values[k], c.first[k]);
    // Only displayColor has this shape. It is a plain colour, not an array, hence one element of
    // three components.
    if (c.elements == 1 && c.components == 3) {
      EXPECT_EQ(view.values, scratch.data()) << "a single value is copied out of the resolved record";
    }
    const std::string bare = std::string(c.name).substr(std::strlen("primvars:"));
    // The view's name comes without the primvars: prefix.
    EXPECT_STREQ(view.name, bare.c_str());
  }
  BrimUsdPrimvarView none{};
  std::vector<float> scratch;
  // Token 0 stands for no name and is refused without a lookup result to fall back on.
  EXPECT_FALSE(BrimUsdWorld_read_primvar(&m.s.context, &m.work, m.prim, 0, 1, &scratch, &none));
}

TEST(UsdWorldValues, ScalarReadersTable) {
  Mesh m;
  ASSERT_EQ(m.s.result, 1);
  // Bools read as 1 or 0 and doubles are narrowed. A value with several numbers gives its first,
  // so tint reads as 0.1 and the array ints as 1. Blocked values, unknown names and tokens fail.
  struct Case {
    const char* name;
    bool ok;
    float value;
  } floats[] = {{"flag", true, 1.0f}, {"off", true, 0.0f},   {"single", true, 2.5f},  {"twice", true, 4.25f},
                {"tint", true, 0.1f}, {"ints", true, 1.0f},   {"blocked", false, 0}, {"absent_name", false, 0},
                {"orientation", false, 0}};
  for (const Case& c : floats) {
    SCOPED_TRACE(c.name);
    // No row expects -7, so a failed read that wrote anything would be seen.
    float v = -7.0f;
    EXPECT_EQ(BrimUsdWorld_read_float(&m.s.context, m.prim, m.t(c.name), &v), c.ok);
    EXPECT_FLOAT_EQ(v, c.ok ? c.value : -7.0f) << "a failed read leaves the preloaded default";
  }
  float rgb[3] = {9, 9, 9};
  EXPECT_TRUE(BrimUsdWorld_read_floats(&m.s.context, m.prim, m.t("tint"), rgb, 3));
  EXPECT_FLOAT_EQ(rgb[2], 0.3f);
  // This array holds exactly three floats, so it is refused for being an array and not for its
  // length.
  EXPECT_FALSE(BrimUsdWorld_read_floats(&m.s.context, m.prim, m.t("colours"), rgb, 3)) << "arrays are refused";
  EXPECT_FALSE(BrimUsdWorld_read_floats(&m.s.context, m.prim, m.t("single"), rgb, 3)) << "too few floats";
  EXPECT_EQ(BrimUsdWorld_read_token(&m.s.context, m.prim, m.t("orientation")), m.t("leftHanded"));
  // Zero is the answer for anything but a single token: an array of tokens, a float and the empty
  // name all give it.
  EXPECT_EQ(BrimUsdWorld_read_token(&m.s.context, m.prim, m.t("many")), 0u);
  EXPECT_EQ(BrimUsdWorld_read_token(&m.s.context, m.prim, m.t("single")), 0u);
  EXPECT_EQ(BrimUsdWorld_read_token(&m.s.context, m.prim, 0), 0u);
}

TEST(UsdWorldValues, ArraysAreBorrowedOnlyWhenTheirLayoutAllows) {
  Mesh m;
  ASSERT_EQ(m.s.result, 1);
  BrimUsdValue v;
  ASSERT_TRUE(BrimUsdWorld_has_value(&m.s.context, m.prim, m.t("points"), &v));
  std::vector<float> scratch;
  const float* out = nullptr;
  uint64_t n = 0;
  uint32_t comps = 0;
  ASSERT_TRUE(BrimUsdWorld_read_float_array(&v, &scratch, &out, &n, &comps));
  // Equal pointers prove that nothing was copied, so such a result is usable only while the
  // value's own storage lasts.
  EXPECT_EQ(out, v.data) << "aligned point3f is read in place";
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(comps, 3u);

  // The same elements one byte off a 4-byte boundary, as a crate file may
  // hold them: converted, never read in place.
  alignas(16) unsigned char bytes[4 * 12 + 1];
  const float pts[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  // The buffer is aligned to 16 bytes, so starting one byte in is certain to miss a 4-byte
  // boundary; the extra byte in its size makes room for the shift.
  std::memcpy(bytes + 1, pts, sizeof pts);
  BrimUsdValue odd;
  odd.value_type = kBrimUsdTypeVec3f;
  // The value is built by hand, so the unaligned flag has to be set here along with the shifted
  // pointer.
  odd.flags = kBrimUsdValueFlagArray | kBrimUsdValueFlagUnaligned;
  odd.count = 4;
  odd.data = bytes + 1;
  ASSERT_TRUE(BrimUsdWorld_read_float_array(&odd, &scratch, &out, &n, &comps));
  EXPECT_EQ(out, scratch.data());
  EXPECT_EQ(std::memcmp(out, pts, sizeof pts), 0);

  ASSERT_TRUE(BrimUsdWorld_has_value(&m.s.context, m.prim, m.t("faceVertexIndices"), &v));
  std::vector<int32_t> ints;
  const int32_t* iout = nullptr;
  ASSERT_TRUE(BrimUsdWorld_read_int_array(&v, &ints, &iout, &n));
  EXPECT_EQ(iout, v.data);
  ASSERT_TRUE(BrimUsdWorld_has_value(&m.s.context, m.prim, m.t("bytes"), &v));
  ASSERT_TRUE(BrimUsdWorld_read_int_array(&v, &ints, &iout, &n));
  // Single bytes must be widened to 32-bit integers and so land in the scratch vector. 255 stays
  // 255, since the source type is unsigned.
  EXPECT_EQ(iout, ints.data());
  EXPECT_EQ(std::vector<int32_t>(iout, iout + n), (std::vector<int32_t>{1, 2, 255}));
  ASSERT_TRUE(BrimUsdWorld_has_value(&m.s.context, m.prim, m.t("many"), &v));
  EXPECT_FALSE(BrimUsdWorld_read_float_array(&v, &scratch, &out, &n, &comps)) << "tokens have no components";
  // An attribute authored as None is present in the layer but counts as having no value.
  EXPECT_FALSE(BrimUsdWorld_has_value(&m.s.context, m.prim, m.t("blocked"), &v));
}

// Six meshes whose points are sampled at 0 and 10, read at 5: each read
// interpolates into the thread's ring of buffers, which the later reads
// reuse. The views must keep their own values.
std::string sampled_stage(int meshes) {
  std::string s = "#usda 1.0\n(\n    startTimeCode = 5\n)\n";
  for (int i = 0; i < meshes; ++i) {
    // Mesh i moves in x from i to i + 10, so halfway it stands at i + 5: M2 goes from 2 to 12 and
    // reads as 7. Each mesh thus has a result of its own and a mix-up shows.
    const std::string a = std::to_string(i), b = std::to_string(i + 10);
    s += "def Mesh \"M" + a + "\"\n{\n    point3f[] points.timeSamples = {\n        0: [(" + a + ", 0, 0), (" + a +
         ", 1, 0)],\n        10: [(" + b + ", 0, 0), (" + b + ", 1, 0)],\n    }\n}\n";
  }
  return s;
}

TEST(UsdWorldValues, InterpolatedArraysSurviveLaterReadsOnTheThread) {
  WorldFolder folder("sampled");
  WorldStage s(folder.put("sampled.usda", sampled_stage(6)));
  ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
  // One work record per mesh gives each read its own points buffer. The vector is sized once,
  // because growing it later could disturb the pointers being collected.
  std::vector<BrimUsdMeshWork> works(6);
  std::vector<const float*> points(6);
  for (int i = 0; i < 6; ++i) {
    BrimUsdValue v;
    const std::string path = "/M" + std::to_string(i);
    ASSERT_TRUE(BrimUsdWorld_has_value(&s.context, s.prim(path.c_str()), s.token("points"), &v));
    // Makes sure the value really took the interpolated route; a plain value would not exercise
    // the reused buffers.
    ASSERT_TRUE(v.flags & kBrimUsdValueFlagInterpolated);
    uint64_t n = 0;
    uint32_t c = 0;
    ASSERT_TRUE(BrimUsdWorld_read_float_array(&v, &works[i].points, &points[i], &n, &c));
    ASSERT_EQ(n, 2u);
  }
  // Checked only after all six reads are done. Had a view kept pointing into a ring buffer, an
  // early mesh would now show a later one's numbers.
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(points[i][0], float(i) + 5.0f) << i;
    // Points are packed three floats each, so index 3 is the second point's x and index 4 its y.
    EXPECT_FLOAT_EQ(points[i][3], float(i) + 5.0f) << i;
    EXPECT_FLOAT_EQ(points[i][4], 1.0f) << i;
  }
}

// Every mesh's points, indices and st primvar read into its own record.
struct MeshRead {
  // These are owned copies, because the work record and scratch buffer that the views may point
  // into are gone when read_mesh returns.
  std::vector<float> points;
  std::vector<int32_t> indices;
  std::vector<float> st;
  uint32_t st_interpolation = 0;
};

MeshRead read_mesh(const BrimUsdWorldContext* context, int32_t prim) {
  BrimUsdMeshWork work;
  MeshRead r;
  const BrimUsdWorldTokens& tk = context->tokens;
  BrimUsdValue v;
  const float* p = nullptr;
  uint64_t n = 0;
  uint32_t c = 0;
  if (BrimUsdWorld_has_value(context, prim, tk.points, &v) &&
      BrimUsdWorld_read_float_array(&v, &work.points, &p, &n, &c))
    r.points.assign(p, p + n * c);
  // The point and corner counts must be stored before the primvar is read, since the interpolation
  // is inferred by comparing its length with them.
  work.head.point_count = uint32_t(n);
  const int32_t* ip = nullptr;
  if (BrimUsdWorld_has_value(context, prim, tk.faceVertexIndices, &v) &&
      BrimUsdWorld_read_int_array(&v, &work.face_vertex_indices, &ip, &n))
    r.indices.assign(ip, ip + n);
  work.head.face_vertex_index_count = uint32_t(n);
  // Zeroed first, so a mesh without st reports interpolation 0 instead of a leftover value.
  BrimUsdPrimvarView view{};
  std::vector<float> scratch;
  if (BrimUsdWorld_read_primvar(context, &work, prim, BrimUsdStage_find_token(context->stage, "primvars:st"), 1,
                                &scratch, &view))
    r.st.assign(view.values, view.values + view.element_count * view.component_count);
  r.st_interpolation = view.interpolation;
  return r;
}

TEST(UsdWorldValuesWorkerCount, FifteenThreadsReadWhatOneReads) {
  std::string text = "#usda 1.0\n(\n    startTimeCode = 3\n)\n";
  for (int i = 0; i < 60; ++i) {
    // The mesh number goes into the last index, the first point's x and the first st value, so
    // results swapped between meshes cannot compare equal. The index need not name a real point,
    // as it is only read back.
    const std::string a = std::to_string(i);
    text += "def Mesh \"M" + a + "\"\n{\n    int[] faceVertexIndices = [0, 1, 2, " + a + "]\n";
    text += "    point3f[] points.timeSamples = {\n        0: [(" + a + ", 0, 0), (1, 1, 1), (2, 2, 2)],\n";
    text += "        6: [(" + a + ", 2, 0), (3, 3, 3), (4, 4, 4)],\n    }\n";
    text += "    texCoord2f[] primvars:st = [(0, " + a + "), (1, 0), (1, 1), (0, 1)]\n}\n";
  }
  WorldFolder folder("threads");
  WorldStage s(folder.put("meshes.usda", text));
  ASSERT_EQ(s.result, 1);
  std::vector<int32_t> prims;
  for (int i = 0; i < 60; ++i) prims.push_back(s.prim(("/M" + std::to_string(i)).c_str()));
  std::vector<MeshRead> serial;
  for (int32_t prim : prims) serial.push_back(read_mesh(&s.context, prim));
  // The first point's y runs from 0 at time 0 to 2 at time 6, so at time 3 it is 1. This confirms
  // that the serial results are interpolated before they serve as the reference.
  ASSERT_FLOAT_EQ(serial[7].points[1], 1.0f);
  // With three points and four indices per mesh, four st values fit only the corners, which gives
  // 4.
  EXPECT_EQ(serial[7].st_interpolation, 4u) << "four values, four corners";
  // Sized up front so that the threads fill separate elements and need no lock.
  std::vector<MeshRead> parallel(prims.size());
  std::vector<std::thread> threads;
  for (int t = 0; t < 15; ++t)
    threads.emplace_back([&, t] {
      // Thread t takes every fifteenth mesh from t on, so thread 2 reads 2, 17, 32 and 47.
      // Neighbouring meshes are read at the same moment on different threads, all through one
      // shared context.
      for (size_t i = size_t(t); i < prims.size(); i += 15) parallel[i] = read_mesh(&s.context, prims[i]);
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < prims.size(); ++i) {
    // Vector equality compares floats exactly, with no tolerance: the thread count must not change
    // even the last bit.
    EXPECT_EQ(parallel[i].points, serial[i].points) << i;
    EXPECT_EQ(parallel[i].indices, serial[i].indices) << i;
    EXPECT_EQ(parallel[i].st, serial[i].st) << i;
    EXPECT_EQ(parallel[i].st_interpolation, serial[i].st_interpolation) << i;
  }
}

}  // namespace
}  // namespace brim
