// The node walk over small usda stages: filters, visibility, purpose,
// transforms, instances, the hand-over by type, the visiting order against
// a recursive pre-order, and a deep chain on a thread with a small stack.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "usd/world/world_fixture.h"
#include "usd/world_geometry/world_geometry.h"

namespace brim {
namespace {

constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The state above each top-level prim: no parent node (-1), outside any instance, visible, and no
// prototype collector.
constexpr BrimUsdWalkState kStart{-1, nullptr, 0, 1, 1, 1, nullptr, 0};

// The build's walk over the pseudo-root's children.
void walk_stage(WorldStage& s) {
  // Prim 0 is the pseudo-root. It is not walked itself, so it gets no node; its children are
  // followed through their sibling links until a negative index.
  BrimUsdPrimInfo root{};
  ASSERT_EQ(BrimUsdStage_prim_info(s.stage, 0, &root), 1);
  for (int32_t c = root.first_child; c >= 0;) {
    // Each top-level prim starts from the same state and matrix, so nothing carries over from one
    // sibling to the next.
    BrimUsdWorld_walk_prim(&s.context, c, kIdentity, &kStart);
    BrimUsdPrimInfo ci{};
    BrimUsdStage_prim_info(s.stage, c, &ci);
    c = ci.next_sibling;
  }
}

std::string path_of(WorldStage& s, uint32_t prim) {
  // Enough for the short paths of these stages. The deep chain test must not use this helper,
  // since its paths run to thousands of characters.
  char buffer[512];
  BrimUsdStage_prim_path(s.stage, int32_t(prim), buffer, sizeof buffer);
  return buffer;
}

// Nodes are listed in the order the walk added them, so this list is the visiting order.
std::vector<std::string> node_paths(WorldStage& s) {
  std::vector<std::string> out;
  for (const BrimUsdWalkNode& n : s.context.walk_nodes) out.push_back(path_of(s, n.prim));
  return out;
}

// The result points into walk_nodes, so it is good only while no node is added, and subtracting
// data() turns it into the node's index. A prim that was filtered out gives null.
const BrimUsdWalkNode* node(WorldStage& s, const char* path) {
  for (const BrimUsdWalkNode& n : s.context.walk_nodes)
    if (path_of(s, n.prim) == path) return &n;
  return nullptr;
}

// Each top-level prim tests one rule. Pair and Alone hold the same proxy, once with a render mesh
// beside it and once without, and Reset and Plain sit under the same moved parent.
const char kFilters[] = R"(#usda 1.0
def Xform "Off" ( active = false ) { def Mesh "M" { } }
over "Over" { def Mesh "M" { } }
class Xform "Class" { def Mesh "M" { } }
def Material "Mat" { def Mesh "M" { } }
def Xform "Hidden" { token visibility = "invisible"
    def Mesh "M" { } }
def Mesh "Guide" { uniform token purpose = "guide" }
def Xform "Pair" {
    def Mesh "Render" { uniform token purpose = "render" }
    def Mesh "Proxy" { uniform token purpose = "proxy" }
}
def Xform "Alone" { def Mesh "Proxy" { uniform token purpose = "proxy" } }
def Xform "Moved" { double3 xformOp:translate = (1, 2, 3)
    uniform token[] xformOpOrder = ["xformOp:translate"]
    def Xform "Reset" { double3 xformOp:translate = (0, 0, 5)
        uniform token[] xformOpOrder = ["!resetXformStack!", "xformOp:translate"] }
    def Xform "Plain" { }
}
def "Untyped" { def Cube "Box" { } }
)";

TEST(UsdWorldWalk, FiltersVisibilityPurposeAndTransforms) {
  WorldFolder folder("walk");
  const std::string path = folder.put("filters.usda", kFilters);
  for (const bool keep_invisible : {false, true}) {
    SCOPED_TRACE(keep_invisible);
    BrimUsdWorldOptions options;
    BrimUsdWorldOptions_init(&options);
    if (keep_invisible) options.flags |= kBrimUsdWorldKeepInvisible;
    WorldStage s(path, &options);
    ASSERT_EQ(s.result, 1);
    BrimUsdWorld world;
    // The skip counters checked below are kept in this world.
    s.context.world = &world;
    walk_stage(s);
    std::vector<std::string> want = {"/Hidden", "/Hidden/M", "/Pair", "/Pair/Render", "/Alone", "/Alone/Proxy",
                                     "/Moved", "/Moved/Reset", "/Moved/Plain", "/Untyped", "/Untyped/Box"};
    // The first two entries are /Hidden and its mesh, which are walked only when invisible prims
    // are kept.
    if (!keep_invisible) want.erase(want.begin(), want.begin() + 2);
    EXPECT_EQ(node_paths(s), want);
    // One, not two: the walk stops at /Hidden, so the mesh below it is never reached and not
    // counted.
    EXPECT_EQ(world.info.skipped_invisible, keep_invisible ? 0u : 1u);
    EXPECT_EQ(world.info.skipped_purpose, 2u);  // the guide and the proxy beside a render mesh
    if (keep_invisible) {
      EXPECT_EQ(node(s, "/Hidden")->visible, 0u);
      // The mesh authors no visibility of its own; it takes the hidden state from its parent.
      EXPECT_EQ(node(s, "/Hidden/M")->visible, 0u);
    }
    EXPECT_EQ(node(s, "/Alone/Proxy")->purpose, 4u);
    EXPECT_EQ(node(s, "/Pair/Render")->purpose, 2u);
    EXPECT_EQ(node(s, "/Untyped")->prim_kind, 0u);
    EXPECT_EQ(node(s, "/Untyped/Box")->prim_kind, 1u);
    EXPECT_EQ(node(s, "/Pair/Render")->keep, 1);
    // Only nodes that carry something are marked. /Moved has nothing but transforms below it, so
    // its flag stays 0.
    EXPECT_EQ(node(s, "/Moved")->keep, 0);
    // The translation is in elements 12 to 14, so Plain, which has no transform, shows the y of 2
    // from its parent.
    EXPECT_EQ(node(s, "/Moved/Plain")->world[13], 2.0);
    EXPECT_EQ(node(s, "/Moved/Reset")->world[12], 0.0);
    // The reset drops the parent's (1, 2, 3): x is 0 instead of 1, and z is 5 instead of 3 + 5 =
    // 8.
    EXPECT_EQ(node(s, "/Moved/Reset")->world[14], 5.0);
    EXPECT_EQ(node(s, "/Pair/Render")->parent, int32_t(node(s, "/Pair") - s.context.walk_nodes.data()));
    // The world ends with this pass of the loop, before the stage does, so the context must let go
    // of it.
    s.context.world = nullptr;
  }
}

// The prototype holds one prim of each kind that is handed over: mesh, camera, light and curves.
// The instances differ only in their x offset, which tells their entries apart.
const char kInstances[] = R"(#usda 1.0
def Xform "Proto" {
    def Mesh "Body" { point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)]
        int[] faceVertexCounts = [3]
        int[] faceVertexIndices = [0, 1, 2] }
    def Camera "Cam" { }
    def SphereLight "Lamp" { }
    def BasisCurves "Hair" { }
}
def Xform "A" ( instanceable = true
    references = </Proto> ) { double3 xformOp:translate = (10, 0, 0)
    uniform token[] xformOpOrder = ["xformOp:translate"] }
def Xform "B" ( instanceable = true
    references = </Proto> ) { double3 xformOp:translate = (20, 0, 0)
    uniform token[] xformOpOrder = ["xformOp:translate"] }
def Camera "Free" { }
def PointInstancer "Scatter" { def Mesh "Hidden" { } }
)";

TEST(UsdWorldWalk, InstancesShareOneRowAndPrototypesGiveNoCameras) {
  WorldFolder folder("instances");
  WorldStage s(folder.put("instances.usda", kInstances));
  ASSERT_EQ(s.result, 1);
  walk_stage(s);
  const BrimUsdWalkNode* a = node(s, "/A");
  const BrimUsdWalkNode* b = node(s, "/B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->prim_kind, uint32_t(kBrimUsdPrimKindInstance));
  // The instance node is marked because the prototype's contents are entered under it.
  EXPECT_EQ(a->keep, 1);
  // /Proto itself is walked as a plain prim: one row for its own Body and
  // one shared by both instances.
  const int32_t body = s.prim("/Proto/Body");
  int from_instances = 0;
  for (const BrimUsdMeshInstanceEntry& e : s.context.mesh_instance_entries) {
    if (e.instancing_mode == 1) {
      ++from_instances;
      // The instances' mesh is a prim of the shared prototype, not /Proto/Body, so it has a row of
      // its own.
      EXPECT_NE(s.context.mesh_rows[e.mesh_row].prim, uint32_t(body));
    }
  }
  EXPECT_EQ(from_instances, 2);
  ASSERT_EQ(s.context.mesh_instance_entries.size(), 3u);
  // Entry 0 is /Proto/Body; entries 1 and 2 come from A and B in walking order and share a row.
  EXPECT_EQ(s.context.mesh_instance_entries[1].mesh_row, s.context.mesh_instance_entries[2].mesh_row);
  // A mesh inside a prototype is tied to the node of the instance that brought it in, which is how
  // two entries with one row stay distinct.
  EXPECT_EQ(s.context.mesh_instance_entries[1].walk_node, int32_t(a - s.context.walk_nodes.data()));
  EXPECT_EQ(s.context.mesh_instance_entries[2].walk_node, int32_t(b - s.context.walk_nodes.data()));
  // Body has no transform, so the 20 is B's own translation applied to the shared mesh.
  EXPECT_EQ(s.context.mesh_instance_entries[2].world[12], 20.0);
  // Cameras: /Proto/Cam and /Free only; lights and curves from all three.
  ASSERT_EQ(s.context.camera_entries.size(), 2u);
  EXPECT_EQ(s.context.light_entries.size(), 3u);
  EXPECT_EQ(s.context.curves_entries.size(), 3u);
  EXPECT_EQ(s.context.light_entries[2].walk_node, int32_t(b - s.context.walk_nodes.data()));
  // The point instancer's children are not walked.
  EXPECT_NE(node(s, "/Scatter"), nullptr);
  EXPECT_EQ(node(s, "/Scatter/Hidden"), nullptr);
}

// The instances' own bindings reach the prototype's mesh through the
// instance chain: one row per material, shared by the instances that agree.
const char kBoundInstances[] = R"(#usda 1.0
def Scope "Looks" { def Material "A" { }
    def Material "B" { } }
def Xform "Proto" {
    def Mesh "Body" { point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)]
        int[] faceVertexCounts = [3]
        int[] faceVertexIndices = [0, 1, 2] }
}
def Xform "I1" ( instanceable = true
    prepend apiSchemas = ["MaterialBindingAPI"]
    references = </Proto> ) { rel material:binding = </Looks/A> }
def Xform "I2" ( instanceable = true
    prepend apiSchemas = ["MaterialBindingAPI"]
    references = </Proto> ) { rel material:binding = </Looks/B> }
def Xform "I3" ( instanceable = true
    prepend apiSchemas = ["MaterialBindingAPI"]
    references = </Proto> ) { rel material:binding = </Looks/A> }
)";

TEST(UsdWorldWalk, InstancesWithOtherBindingsGetTheirOwnRows) {
  WorldFolder folder("bound_instances");
  WorldStage s(folder.put("bound.usda", kBoundInstances));
  ASSERT_EQ(s.result, 1);
  walk_stage(s);
  // /Proto/Body unbound, then I1 (A), I2 (B), I3 (A again).
  ASSERT_EQ(s.context.mesh_instance_entries.size(), 4u);
  const auto& e = s.context.mesh_instance_entries;
  // Four entries need three rows: unbound, A and B. I3 has the same prim and material as I1 and
  // reuses that row.
  EXPECT_EQ(s.context.mesh_rows.size(), 3u);
  EXPECT_NE(e[1].mesh_row, e[0].mesh_row);
  EXPECT_NE(e[2].mesh_row, e[1].mesh_row);
  EXPECT_EQ(e[3].mesh_row, e[1].mesh_row);
  const BrimUsdMeshRow& a = s.context.mesh_rows[e[1].mesh_row];
  const BrimUsdMeshRow& b = s.context.mesh_rows[e[2].mesh_row];
  // Both rows read the same prototype mesh; only the material keeps them apart.
  EXPECT_EQ(a.prim, b.prim);
  EXPECT_LT(s.context.mesh_rows[e[0].mesh_row].material, 0);
  // The slots are used as indices below, so a negative one must end the test here.
  ASSERT_GE(a.material, 0);
  ASSERT_GE(b.material, 0);
  EXPECT_NE(a.material, b.material);
  EXPECT_EQ(s.context.material_slots[size_t(a.material)].prim, s.prim("/Looks/A"));
  EXPECT_EQ(s.context.material_slots[size_t(b.material)].prim, s.prim("/Looks/B"));
}

// A recursive pre-order over the child links, for stages without filtered prims.
void preorder(WorldStage& s, int32_t p, std::vector<std::string>* out) {
  // The prim is written before its children, which is what makes this a pre-order. The recursion
  // is fine for the shallow tree it is used on.
  out->push_back(path_of(s, uint32_t(p)));
  BrimUsdPrimInfo info{};
  BrimUsdStage_prim_info(s.stage, p, &info);
  for (int32_t c = info.first_child; c >= 0;) {
    preorder(s, c, out);
    BrimUsdPrimInfo ci{};
    BrimUsdStage_prim_info(s.stage, c, &ci);
    c = ci.next_sibling;
  }
}

TEST(UsdWorldWalk, OrderIsTheRecursivePreOrder) {
  std::string text = "#usda 1.0\n";
  // A tree of branching 3, depth 4, with meshes at the leaves.
  std::function<void(int, std::string)> emit = [&](int depth, std::string indent) {
    for (int i = 0; i < 3; ++i) {
      if (depth == 3) {
        text += indent + "def Cube \"C" + std::to_string(i) + "\" { }\n";
        continue;
      }
      text += indent + "def Xform \"X" + std::to_string(i) + "\" {\n";
      emit(depth + 1, indent + "  ");
      text += indent + "}\n";
    }
  };
  emit(0, "");
  WorldFolder folder("order");
  WorldStage s(folder.put("order.usda", text));
  ASSERT_EQ(s.result, 1);
  walk_stage(s);
  std::vector<std::string> want;
  BrimUsdPrimInfo root{};
  BrimUsdStage_prim_info(s.stage, 0, &root);
  // Starts below the pseudo-root, as walk_stage does, or the expected list would hold one path too
  // many.
  for (int32_t c = root.first_child; c >= 0;) {
    preorder(s, c, &want);
    BrimUsdPrimInfo ci{};
    BrimUsdStage_prim_info(s.stage, c, &ci);
    c = ci.next_sibling;
  }
  // The total of 120 proves that the whole tree was read; two lists that were both cut short would
  // still agree.
  EXPECT_EQ(want.size(), 3u + 9u + 27u + 81u);
  EXPECT_EQ(node_paths(s), want);
  std::vector<std::string> rows;
  for (const BrimUsdMeshRow& r : s.context.mesh_rows) rows.push_back(path_of(s, r.prim));
  std::vector<std::string> leaves;
  for (const std::string& p : want)
    if (p.find("/C") != std::string::npos) leaves.push_back(p);
  EXPECT_EQ(rows, leaves);
}

// Carries the stage in and the node count out through the single pointer a thread takes. The count
// may be read only after the thread has ended.
struct DeepWalk {
  WorldStage* s;
  size_t nodes = 0;
};

void deep_walk_body(DeepWalk* job) {
  walk_stage(*job->s);
  job->nodes = job->s->context.walk_nodes.size();
}

#if defined(_WIN32)
DWORD WINAPI deep_walk_thread(LPVOID arg) {
  deep_walk_body(static_cast<DeepWalk*>(arg));
  return 0;
}
#else
void* deep_walk_thread(void* arg) {
  deep_walk_body(static_cast<DeepWalk*>(arg));
  return nullptr;
}
#endif

// One call per level could not fit: 128 KiB over 2000 levels leaves about 65 bytes for each. The
// walk must therefore keep its pending prims off the call stack.
TEST(UsdWorldWalk, ADeepChainWalksOnASmallStack) {
  const int depth = 2000;
  std::string text = "#usda 1.0\n";
  for (int i = 0; i < depth; ++i) text += "def Xform \"L" + std::to_string(i) + "\" {\n";
  text += "def Cube \"Leaf\" { }\n";
  for (int i = 0; i < depth; ++i) text += "}\n";
  WorldFolder folder("deep");
  // The stage is opened on the test's own thread, so the small stack limits the walk alone.
  WorldStage s(folder.put("deep.usda", text));
  ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
  DeepWalk job{&s};
  const size_t stack_bytes = 128 * 1024;
#if defined(_WIN32)
  // With this flag the size is the reserved stack. Without it the size would only set the part
  // committed at the start, and the default reservation would make the test meaningless.
  HANDLE thread = CreateThread(nullptr, stack_bytes, deep_walk_thread, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
#else
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Fails for a size below the system's minimum; going on would run the walk on a default stack.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, deep_walk_thread, &job), 0);
  // The thread writes to job, which is a local here, so it must finish before the count is read.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
#endif
  ASSERT_EQ(job.nodes, size_t(depth) + 1);
  // In a single chain a node's index equals its depth: the cube is node 2000 and its parent,
  // L1999, is node 1999.
  EXPECT_EQ(s.context.walk_nodes.back().parent, depth - 1);
  EXPECT_EQ(s.context.mesh_rows.size(), 1u);
}

}  // namespace
}  // namespace brim
