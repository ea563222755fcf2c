// Mesh rows and records over small usda stages: registration and row
// sharing, topology passed through or refused, normals, texture-coordinate
// sets and the primary one, display colour and opacity, material subsets,
// time samples, and the parallel index check against a plain loop.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/parallel/parallel.h"
#include "usd/world/world_fixture.h"
#include "usd/world_geometry/world_geometry.h"

namespace brim {
namespace {

// Each registration in this file passes this as the world matrix, so the checks here never depend
// on where a mesh stands.
constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The mesh pass as the build will run it: every listed prim registered
// once, then every row read through the parallel loop.
struct MeshPass {
  // The stage is borrowed and must outlive the pass; the tests declare the pass after the stage,
  // so it is destroyed first.
  WorldStage& s;
  BrimUsdWorld world;
  // The context keeps a raw pointer to the member world, so a pass must stay where it was built: a
  // copy would leave the context pointing at the first object.
  explicit MeshPass(WorldStage& stage) : s(stage) { s.context.world = &world; }
  // The stage outlives the pass, and its context must not keep a pointer to a world that is gone.
  ~MeshPass() { s.context.world = nullptr; }
  // The default state means no walk node (-1), not inside an instance, visible, and no prototype
  // collector, so the mesh is entered directly in the context. The assertion below leaves only
  // this method, and the calling test goes on with its next path.
  void add(const char* path, BrimUsdWalkState state = {-1, nullptr, 0, 1, 0, 0, nullptr, 0}) {
    const int32_t prim = s.prim(path);
    ASSERT_GE(prim, 0) << path;
    BrimUsdWorld_add_mesh_prim(&s.context, prim, BrimUsdStage_prim_type(s.stage, prim), kIdentity, &state);
  }
  // Reads no mesh yet: it sizes one work per row and one per material slot. It must come after the
  // last add, since run writes by row index, and before run, so that no vector moves while threads
  // write. A test may set fields of the material works between the two calls, but not earlier,
  // because the loop here initialises them.
  void read() {
    world.mesh_works.resize(s.context.mesh_rows.size());
    world.material_works.resize(s.context.material_slots.size());
    for (size_t m = 0; m < world.material_works.size(); ++m) BrimUsdMaterialWork_init(&world.material_works[m]);
  }
  void run() {
    // The callback has no captures, so the pass travels through the context pointer. Each call
    // gets a half-open range of rows, and each row has its own slot in mesh_works, so two ranges
    // never share an output.
    Parallel_for_each(
        0, s.context.mesh_rows.size(),
        [](void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
          auto* pass = static_cast<MeshPass*>(ctx);
          for (uint64_t r = lo; r < hi; ++r) BrimUsdWorld_read_mesh(&pass->s.context, uint32_t(r));
        },
        this);
  }
  // Rows and works are parallel arrays, so the index found in mesh_rows also selects the work. The
  // first row of the prim wins. The reference stays good until mesh_works is resized.
  const BrimUsdMeshWork& row_of(const char* path) const {
    const int32_t prim = s.prim(path);
    for (size_t r = 0; r < s.context.mesh_rows.size(); ++r)
      if (int32_t(s.context.mesh_rows[r].prim) == prim) return world.mesh_works[r];
    // A fatal assertion needs a void function, so the failure is only recorded and the first work
    // is returned to give the reference something to bind to. This needs at least one row.
    ADD_FAILURE() << "no row for " << path;
    return world.mesh_works.front();
  }
};

// Copies a raw array so that comparisons go by content and print both sides on failure. The count
// is in scalars, not elements: three points need 9. A null pointer gives an empty vector whatever
// the count.
template <class T>
std::vector<T> span(const T* p, uint32_t n) {
  return p ? std::vector<T>(p, p + n) : std::vector<T>{};
}

// Good mixes usable and unusable properties in one mesh. The meshes from SumShort to NoIndices
// each break one rule, and those from None to Fancy each author one scheme. The start time of 2 is
// what puts Sampled midway between its two samples.
const char kMeshes[] = R"(#usda 1.0
(
    startTimeCode = 2
)
def Mesh "Good"
{
    point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (2, 0, 0)]
    int[] faceVertexCounts = [4, 3]
    int[] faceVertexIndices = [0, 1, 2, 3, 1, 4, 2]
    int[] holeIndices = [1]
    uniform token orientation = "leftHanded"
    uniform bool doubleSided = true
    float2[] primvars:normals = [(0, 1), (1, 0), (0, 0), (1, 1), (0, 0)]
    normal3f[] normals = [(0, 0, 1), (0, 0, 1), (0, 0, 1), (0, 0, 1), (0, 0, -1)]
    texCoord2f[] primvars:aaa = [(0, 0), (1, 0), (1, 1), (0, 1), (2, 0)] ( interpolation = "vertex" )
    texCoord2f[] primvars:map1 = [(0, 0), (1, 0), (1, 1), (0, 1), (2, 0)] ( interpolation = "vertex" )
    texCoord2f[] primvars:st1 = [(0, 0), (1, 0), (1, 1), (0, 1), (2, 0)] ( interpolation = "vertex" )
    texCoord2f[] primvars:a:b = [(0, 0), (1, 0), (1, 1), (0, 1), (2, 0)]
    texCoord2f[] primvars:zz:indices = [(0, 0)]
    float3[] primvars:st = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (2, 0, 0)]
    color3f[] primvars:displayColor = [(1, 0, 0)]
    float[] primvars:displayOpacity = [0.5]
    def GeomSubset "Sub" { uniform token elementType = "face"
        uniform token familyName = "materialBind"
        int[] indices = [0, 7] }
    def GeomSubset "PointSub" { uniform token elementType = "point"
        int[] indices = [0] }
    def GeomSubset "OtherFamily" { uniform token familyName = "partition"
        int[] indices = [1] }
    def GeomSubset "NoIndices" { }
    def GeomSubset "Plain" { int[] indices = [1] }
}
def Mesh "SumShort" { point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
    int[] faceVertexCounts = [3, 3]
    int[] faceVertexIndices = [0, 1, 2, 0, 2] }
def Mesh "MinusOne" { point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)]
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, -1] }
def Mesh "PastEnd" { point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)]
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 3] }
def Mesh "NegativeCount" { point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)]
    int[] faceVertexCounts = [-1, 4]
    int[] faceVertexIndices = [0, 1, 2] }
def Mesh "FlatPoints" { float2[] points = [(0, 0), (1, 0), (1, 1)]
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2] }
def Mesh "NoPoints" { int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2] }
def Mesh "NoIndices" { point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)]
    int[] faceVertexCounts = [3] }
def Mesh "None" { point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)]
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    uniform token subdivisionScheme = "none"
    float3[] primvars:normals = [(0, 0, 1), (0, 0, 1), (0, 0, 1)] }
def Mesh "Loop" { point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)]
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    uniform token subdivisionScheme = "loop" }
def Mesh "Bilinear" { point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)]
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    uniform token subdivisionScheme = "bilinear" }
def Mesh "Fancy" { point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)]
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    uniform token subdivisionScheme = "fancy"
    texCoord2f[] primvars:st = [(0, 0), (1, 0), (1, 1)]
    texCoord2f[] primvars:UVMap = [(0, 0), (1, 0), (1, 1)] }
def Mesh "Sampled" { point3f[] points.timeSamples = { 0: [(0, 0, 0), (1, 0, 0), (1, 1, 0)],
                                                    4: [(0, 0, 4), (3, 0, 0), (1, 5, 0)] }
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2] }
def Sphere "Ball" { }
)";

TEST(UsdWorldMeshes, RecordsTable) {
  WorldFolder folder("meshes");
  WorldStage s(folder.put("meshes.usda", kMeshes));
  ASSERT_EQ(s.result, 1);
  MeshPass pass(s);
  const char* paths[] = {"/Good",      "/SumShort", "/MinusOne", "/PastEnd",  "/NegativeCount",
                         "/FlatPoints", "/NoPoints", "/NoIndices", "/None",     "/Loop",
                         "/Bilinear",  "/Fancy",    "/Sampled",  "/Ball"};
  // Rows follow the order of registration, so /Good is row 0, which the subset check further down
  // relies on.
  for (const char* p : paths) pass.add(p);
  ASSERT_EQ(s.context.mesh_rows.size(), std::size(paths));  // invalid meshes keep their row
  pass.read();
  pass.run();

  const BrimUsdMeshWork& good = pass.row_of("/Good");
  const BrimUsdMeshRecord& g = good.head;
  EXPECT_EQ(good.valid, 1);
  EXPECT_STREQ(g.name, "Good");
  EXPECT_EQ(g.point_count, 5u);
  // The counts add up to 4 + 3 = 7, the number of indices: the first face takes 0, 1, 2, 3 and the
  // second takes 1, 4, 2.
  EXPECT_EQ(span(g.face_vertex_counts, g.face_count), (std::vector<int32_t>{4, 3}));
  // Left-handed winding and the hole are recorded, not applied.
  EXPECT_EQ(span(g.face_vertex_indices, g.face_vertex_index_count), (std::vector<int32_t>{0, 1, 2, 3, 1, 4, 2}));
  EXPECT_EQ(span(g.hole_indices, g.hole_count), (std::vector<int32_t>{1}));
  EXPECT_EQ(g.left_handed, 1u);
  EXPECT_EQ(g.double_sided, 1u);
  // Good authors no scheme, so it gets the fallback 1 with the authored flag at 0. The flag is
  // what tells this from a scheme written in the stage.
  EXPECT_EQ(g.subdivision_scheme, 1u);
  EXPECT_EQ(g.scheme_authored, 0u);
  EXPECT_EQ(g.implicit, 0u);
  // The float2 primvar is refused; the normals attribute is used.
  ASSERT_EQ(g.normals.component_count, 3u);
  EXPECT_EQ(g.normals.element_count, 5u);
  // Values lie flat with three floats to a normal, so the z of the fifth one is at 4 * 3 + 2 = 14.
  // It is the only -1 in the stage's normals, which proves that the last element came through.
  EXPECT_EQ(g.normals.values[14], -1.0f);
  // Sets in property order; namespaced, ":indices" and float3 primvars are not sets.
  // The wrongly typed float2 normals primvar is a set by its type.
  ASSERT_EQ(g.uv_set_count, 4u);
  EXPECT_STREQ(g.uv_sets[0].name, "aaa");
  EXPECT_STREQ(g.uv_sets[1].name, "map1");
  EXPECT_STREQ(g.uv_sets[2].name, "normals");
  EXPECT_STREQ(g.uv_sets[3].name, "st1");
  // The choice goes by name, not position: aaa is set 0 but is passed over for map1. The name st
  // cannot win here, as its float3 type keeps it out of the sets.
  EXPECT_EQ(g.primary_uv_set, 1);
  EXPECT_EQ(g.uv_sets[1].interpolation, kBrimUsdInterpVertex);
  // A single value for the whole mesh stays one element and is not repeated for the five points.
  EXPECT_EQ(g.display_color.element_count, 1u);
  EXPECT_EQ(g.display_opacity.component_count, 1u);
  EXPECT_EQ(g.display_opacity.values[0], 0.5f);
  // Point subsets and other families are left out; one without indices
  // qualifies but is dropped at reading; indices past the faces pass on.
  ASSERT_EQ(g.subset_count, 2u);
  EXPECT_STREQ(g.subsets[0].name, "Sub");
  EXPECT_EQ(span(g.subsets[0].indices, g.subsets[0].index_count), (std::vector<int32_t>{0, 7}));
  EXPECT_STREQ(g.subsets[1].name, "Plain");
  // The row was filled at registration and still holds Sub, NoIndices and Plain, while the record
  // has two. Positions in the two lists therefore need not match: Plain is third to qualify but
  // has index 1 in the record.
  EXPECT_EQ(s.context.mesh_rows[0].subsets.size(), 3u);
  // A material of -1 means that no binding was found.
  EXPECT_EQ(g.material, -1);

  // SumShort needs 3 + 3 = 6 indices and has 5. PastEnd uses index 3 where three points allow 0 to
  // 2. In NegativeCount the sum -1 + 4 = 3 matches the index count, so only a check of each
  // count's sign can refuse it.
  for (const char* bad : {"/SumShort", "/MinusOne", "/PastEnd", "/NegativeCount", "/FlatPoints", "/NoPoints",
                          "/NoIndices"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(pass.row_of(bad).valid, 0);
  }
  EXPECT_EQ(pass.row_of("/SumShort").head.point_count, 4u);  // the points remain

  struct Scheme {
    const char* path;
    uint32_t scheme, authored;
  };
  // Codes as the table expects them: none is 0, loop 2, bilinear 3, and 1 stands when nothing is
  // authored. An unknown name such as fancy gives 0 but still counts as authored, and the mesh
  // stays valid.
  for (const Scheme& c : {Scheme{"/None", 0, 1}, Scheme{"/Loop", 2, 1}, Scheme{"/Bilinear", 3, 1},
                          Scheme{"/Fancy", 0, 1}, Scheme{"/Sampled", 1, 0}}) {
    SCOPED_TRACE(c.path);
    const BrimUsdMeshWork& w = pass.row_of(c.path);
    EXPECT_EQ(w.valid, 1);
    EXPECT_EQ(w.head.subdivision_scheme, c.scheme);
    EXPECT_EQ(w.head.scheme_authored, c.authored);
  }
  // With the right float3 type the normals primvar is taken, although the mesh has no plain
  // normals attribute.
  EXPECT_EQ(pass.row_of("/None").head.normals.component_count, 3u);
  // Missing normals are a null pointer and missing texture sets an index of -1; neither makes the
  // mesh invalid.
  EXPECT_EQ(pass.row_of("/Loop").head.normals.values, nullptr);
  EXPECT_EQ(pass.row_of("/Loop").head.primary_uv_set, -1);
  // "st" comes before "UVMap" in the list of usual names.
  const BrimUsdMeshRecord& fancy = pass.row_of("/Fancy").head;
  ASSERT_EQ(fancy.uv_set_count, 2u);
  // The name is looked up through the primary index, so the check holds whichever of the two sets
  // is listed first.
  EXPECT_STREQ(fancy.uv_sets[fancy.primary_uv_set].name, "st");

  // Halfway between the samples at 0 and 4.
  const BrimUsdMeshRecord& sampled = pass.row_of("/Sampled").head;
  // At time 2 each coordinate is the mean of its samples: the first point's z is (0 + 4) / 2 = 2,
  // the second's x is (1 + 3) / 2 = 2, and the third's y is (1 + 5) / 2 = 3.
  EXPECT_EQ(span(sampled.points, 9), (std::vector<float>{0, 0, 2, 2, 0, 0, 1, 3, 0}));

  const BrimUsdMeshRecord& ball = pass.row_of("/Ball").head;
  // A Sphere has no authored points; the reader generates the mesh itself and marks the record as
  // implicit.
  EXPECT_EQ(ball.point_count, 266u);
  EXPECT_EQ(ball.implicit, 1u);
  EXPECT_EQ(ball.primary_uv_set, -1);
}

// Both meshes carry st, which would win by name, beside sets that only a material can choose.
// Bound has a binding on the mesh and another on its subset; Unbound has one on the subset alone.
const char kBound[] = R"(#usda 1.0
def Material "Mat" { }
def Material "Other" { }
def Mesh "Bound" (
    prepend apiSchemas = ["MaterialBindingAPI"]
)
{
    rel material:binding = </Mat>
    point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)]
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    texCoord2f[] primvars:st = [(0, 0), (1, 0), (1, 1)]
    texCoord2f[] primvars:uvA = [(0, 0), (1, 0), (1, 1)]
    texCoord2f[] primvars:uvB = [(0, 0), (1, 0), (1, 1)]
    def GeomSubset "Part" (
        prepend apiSchemas = ["MaterialBindingAPI"]
    )
    {
        uniform token familyName = "materialBind"
        int[] indices = [0]
        rel material:binding = </Other>
    }
}
def Mesh "Unbound" {
    point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)]
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    texCoord2f[] primvars:st = [(0, 0), (1, 0), (1, 1)]
    texCoord2f[] primvars:uvB = [(0, 0), (1, 0), (1, 1)]
    def GeomSubset "Part" (
        prepend apiSchemas = ["MaterialBindingAPI"]
    )
    {
        int[] indices = [0]
        rel material:binding = </Other>
    }
}
)";

TEST(UsdWorldMeshes, RowsAreSharedAndTheMaterialPicksTheSet) {
  WorldFolder folder("bound");
  WorldStage s(folder.put("bound.usda", kBound));
  ASSERT_EQ(s.result, 1);
  MeshPass pass(s);
  // The walk is not run here, so the nodes that the first two states name by index, 0 and 1, are
  // made by hand. Registering a mesh sets the keep flag on its node.
  s.context.walk_nodes.resize(2);
  BrimUsdPrototypeCollector collector;
  pass.add("/Bound", {0, nullptr, 0, 1, 0, 0, nullptr, 0});
  // The same prim again, now under node 1, inside an instance and not visible. These differences
  // belong to the instance entry, so the row is shared.
  pass.add("/Bound", {1, nullptr, 1, 0, 0, 0, nullptr, 0});
  // With a collector in the state the mesh goes to the collector instead of the instance entries:
  // three registrations leave two entries there and one in the collector. The row is still added
  // to the shared list.
  pass.add("/Unbound", {-1, nullptr, 0, 1, 0, 0, &collector, 0});
  ASSERT_EQ(s.context.mesh_rows.size(), 2u);
  ASSERT_EQ(s.context.mesh_instance_entries.size(), 2u);
  EXPECT_EQ(s.context.mesh_instance_entries[0].mesh_row, 0u);
  EXPECT_EQ(s.context.mesh_instance_entries[1].mesh_row, 0u);
  EXPECT_EQ(s.context.mesh_instance_entries[1].walk_node, 1);
  EXPECT_EQ(s.context.mesh_instance_entries[1].instancing_mode, 1u);
  EXPECT_EQ(s.context.mesh_instance_entries[1].visible, 0u);
  EXPECT_EQ(s.context.walk_nodes[0].keep, 1);
  EXPECT_EQ(s.context.walk_nodes[1].keep, 1);
  ASSERT_EQ(collector.meshes.size(), 1u);
  EXPECT_EQ(collector.meshes[0].mesh_row, 1u);

  const BrimUsdMeshRow& bound = s.context.mesh_rows[0];
  ASSERT_GE(bound.material, 0);
  ASSERT_EQ(bound.subsets.size(), 1u);
  // The second member of a subset pair is a material slot, which indexes both material_slots and
  // material_works.
  EXPECT_GE(bound.subsets[0].second, 0);
  EXPECT_NE(bound.subsets[0].second, bound.material);
  EXPECT_EQ(bound.unbound, 0);
  const BrimUsdMeshRow& unbound = s.context.mesh_rows[1];
  EXPECT_EQ(unbound.material, -1);
  // The subset has a material and covers the mesh's only face, yet the flag is set: it goes by the
  // mesh's own binding.
  EXPECT_EQ(unbound.unbound, 1);

  pass.read();
  // The set names are written straight into the works in place of reading materials. This must
  // fall between read, which initialises the works, and run, which uses the names to pick the
  // primary set.
  pass.world.material_works[size_t(bound.material)].uv_set = "uvA";
  pass.world.material_works[size_t(unbound.subsets[0].second)].uv_set = "uvB";
  pass.run();
  // The material's set wins over "st"; without a material the first
  // subset's material decides.
  const BrimUsdMeshRecord& b = pass.world.mesh_works[0].head;
  ASSERT_EQ(b.uv_set_count, 3u);
  EXPECT_STREQ(b.uv_sets[b.primary_uv_set].name, "uvA");
  EXPECT_EQ(b.material, bound.material);
  EXPECT_EQ(b.subsets[0].material, bound.subsets[0].second);
  const BrimUsdMeshRecord& u = pass.world.mesh_works[1].head;
  ASSERT_EQ(u.uv_set_count, 2u);
  EXPECT_STREQ(u.uv_sets[u.primary_uv_set].name, "uvB");
}

// The plain loop gives the expected answer for lengths one below, at and well above 0x100000, the
// last one not a multiple of it.
TEST(UsdWorldMeshes, ParallelIndexCheckAgreesWithThePlainLoop) {
  const uint64_t points = 1000;
  for (const uint64_t n : {uint64_t(0x100000) - 1, uint64_t(0x100000), uint64_t(0x100000) * 3 + 17}) {
    std::vector<int32_t> indices(n);
    // 7919 shares no factor with 1000, so the values 0, 919, 838 and so on reach every point
    // before repeating, and all are in range.
    for (uint64_t i = 0; i < n; ++i) indices[i] = int32_t((i * 7919) % points);
    struct Bad {
      uint64_t at;
      int32_t value;
    };
    // A position of UINT64_MAX means no change. The value 1000 is the first one out of range and
    // 999 the last one inside, so the first and last cases expect true and the other four false.
    // Position 65536 exists even in the shortest array.
    const Bad bads[] = {{UINT64_MAX, 0}, {0, -1}, {n / 2, int32_t(points)}, {n - 1, INT_MAX}, {65536, INT_MIN},
                        {n - 1, int32_t(points) - 1}};
    for (const Bad& bad : bads) {
      // A fresh copy for each case keeps one bad value from deciding the next.
      std::vector<int32_t> v = indices;
      if (bad.at != UINT64_MAX) v[bad.at] = bad.value;
      bool plain = true;
      for (int32_t x : v) plain = plain && x >= 0 && uint64_t(x) < points;
      SCOPED_TRACE(testing::Message() << n << " " << bad.at << " " << bad.value);
      EXPECT_EQ(BrimUsdWorld_indices_in_range(v.data(), v.size(), points), plain);
    }
  }
}

// Records compared by content: what one thread reads, fifteen read too.
void expect_same_records(const BrimUsdWorld& a, const BrimUsdWorld& b) {
  // The loop indexes both worlds with the size of the first, so unequal sizes must stop here.
  ASSERT_EQ(a.mesh_works.size(), b.mesh_works.size());
  for (size_t r = 0; r < a.mesh_works.size(); ++r) {
    const BrimUsdMeshRecord& x = a.mesh_works[r].head;
    const BrimUsdMeshRecord& y = b.mesh_works[r].head;
    SCOPED_TRACE(r);
    EXPECT_EQ(a.mesh_works[r].valid, b.mesh_works[r].valid);
    EXPECT_EQ(span(x.points, 3 * x.point_count), span(y.points, 3 * y.point_count));
    EXPECT_EQ(span(x.face_vertex_counts, x.face_count), span(y.face_vertex_counts, y.face_count));
    EXPECT_EQ(span(x.face_vertex_indices, x.face_vertex_index_count),
              span(y.face_vertex_indices, y.face_vertex_index_count));
    // The element count is compared by itself because the span length is a product: 2 * 3 and 3 *
    // 2 would look alike.
    EXPECT_EQ(x.normals.element_count, y.normals.element_count);
    EXPECT_EQ(span(x.normals.values, x.normals.element_count * x.normals.component_count),
              span(y.normals.values, y.normals.element_count * y.normals.component_count));
    ASSERT_EQ(x.uv_set_count, y.uv_set_count);
    for (uint32_t k = 0; k < x.uv_set_count; ++k)
      EXPECT_EQ(span(x.uv_sets[k].values, 2 * x.uv_sets[k].element_count),
                span(y.uv_sets[k].values, 2 * y.uv_sets[k].element_count));
    EXPECT_EQ(x.primary_uv_set, y.primary_uv_set);
    // Compares five consecutive uint32_t fields starting at left_handed. It relies on their order
    // in the record, so moving or inserting a field there changes what is compared.
    EXPECT_EQ(std::memcmp(&x.left_handed, &y.left_handed, sizeof(uint32_t) * 5), 0);
  }
}

// The meshes are registered once; the same rows are then read into two worlds, first in a plain
// loop and then through the parallel one.
TEST(UsdWorldMeshesWorkerCount, FifteenThreadsReadWhatOneReads) {
  std::string text = "#usda 1.0\n";
  for (int m = 0; m < 48; ++m) {
    const std::string a = std::to_string(m);
    // Spheres at 5, 11, 17 and so on mix generated meshes with authored ones, so the rows differ
    // in work.
    if (m % 6 == 5) {
      text += "def Sphere \"S" + a + "\" { double radius = " + a + " }\n";
      continue;
    }
    text += "def Mesh \"M" + a + "\" {\n    point3f[] points = [(0, 0, " + a + "), (1, 0, 0), (1, 1, 0), (0, 1, 0)]\n";
    // Index 4 is one past the four points, which makes meshes 3, 10, 24, 31, 38 and 45 invalid; 17
    // would be too, but it is a sphere.
    text += "    int[] faceVertexCounts = [3, 3]\n    int[] faceVertexIndices = [0, 1, 2, 0, 2, " +
            std::string(m % 7 == 3 ? "4" : "3") + "]\n";
    // Normals are doubles and texture coordinates halves, so the float arrays of the record cannot
    // simply mirror the stage's types.
    text += "    double3[] primvars:normals = [(0, 0, 1), (0, 0, 1), (0, 0, " + a + "), (0, 0, 1)]\n";
    text += "    texCoord2h[] primvars:st = [(0, 0.5), (1, 0), (1, 1), (0, 1)]\n}\n";
  }
  WorldFolder folder("threads");
  WorldStage s(folder.put("threads.usda", text));
  ASSERT_EQ(s.result, 1);
  BrimUsdWorld serial, parallel;
  s.context.world = &serial;
  const BrimUsdWalkState state{-1, nullptr, 0, 1, 0, 0, nullptr, 0};
  // Prim 0 is the pseudo-root and the stage is flat, so prim p is number p - 1 in the text and
  // also row p - 1.
  for (int32_t p = 1; p < 49; ++p)
    BrimUsdWorld_add_mesh_prim(&s.context, p, BrimUsdStage_prim_type(s.stage, p), kIdentity, &state);
  ASSERT_EQ(s.context.mesh_rows.size(), 48u);
  serial.mesh_works.resize(48);
  parallel.mesh_works.resize(48);
  for (uint32_t r = 0; r < 48; ++r) BrimUsdWorld_read_mesh(&s.context, r);
  // Changing the pointer sends the same rows to the second world. It must wait until the serial
  // loop is done.
  s.context.world = &parallel;
  Parallel_for_each(
      0, 48,
      [](void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
        for (uint64_t r = lo; r < hi; ++r) BrimUsdWorld_read_mesh(static_cast<BrimUsdWorldContext*>(ctx), uint32_t(r));
      },
      &s.context);
  s.context.world = nullptr;
  expect_same_records(serial, parallel);
  // Two equally wrong worlds would compare equal, so one invalid mesh, one sphere and one
  // converted coordinate are checked against known values.
  EXPECT_EQ(serial.mesh_works[3].valid, 0);
  EXPECT_EQ(serial.mesh_works[5].head.point_count, 266u);
  EXPECT_EQ(serial.mesh_works[0].head.uv_sets[0].values[1], 0.5f);
}

}  // namespace
}  // namespace brim
