// Point instancers through the node walk: instance counts and shared rows,
// hidden instances, per-instance matrices, skipped indices, lights and
// cameras in prototypes, nesting, and instancers whose prototypes lead
// back to themselves.
#include <string>
#include <vector>

#include "usd/world/world_fixture.h"
#include "usd/world_geometry/world_geometry.h"

namespace brim {
namespace {

// Matrices here are 16 doubles in row order with the translation in elements 12 to 14, which is
// why the checks below read world[12] and world[13] as x and y.
constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Every top-level prim starts its walk from this same state. It is constant, so nothing one walk
// does can reach the next one through it.
constexpr BrimUsdWalkState kStart{-1, nullptr, 0, 1, 1, 1, nullptr, 0};

// Walks each child of the root, prim 0, by following first_child and then next_sibling until a
// negative index ends the chain. A failed ASSERT leaves only this helper, and the calling test
// goes on.
void walk_stage(WorldStage& s) {
  BrimUsdPrimInfo root{};
  ASSERT_EQ(BrimUsdStage_prim_info(s.stage, 0, &root), 1);
  for (int32_t c = root.first_child; c >= 0;) {
    BrimUsdWorld_walk_prim(&s.context, c, kIdentity, &kStart);
    BrimUsdPrimInfo ci{};
    BrimUsdStage_prim_info(s.stage, c, &ci);
    c = ci.next_sibling;
  }
}

// An instancer at x = 100 with prototypes A and B (a mesh each) and the
// given attribute lines.
std::string instancer(const std::string& attributes) {
  // The raw string is cut in two so that the attribute lines land inside the instancer's body,
  // ahead of the Protos scope. The prototypes sit below the instancer itself, so the tests also
  // show that the ordinary walk does not emit them a second time.
  return R"(#usda 1.0
def PointInstancer "PI" {
    double3 xformOp:translate = (100, 0, 0)
    uniform token[] xformOpOrder = ["xformOp:translate"]
    rel prototypes = [</PI/Protos/A>, </PI/Protos/B>]
)" + attributes + R"(
    def Scope "Protos" {
        def Mesh "A" { point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)]
            int[] faceVertexCounts = [3]
            int[] faceVertexIndices = [0, 1, 2] }
        def Mesh "B" { point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)]
            int[] faceVertexCounts = [3]
            int[] faceVertexIndices = [0, 1, 2] }
    }
}
)";
}

// The folder has to be declared before the stage: members are built in declaration order, and the
// stage opens a file that folder.put writes. Destruction runs the other way, so the stage goes
// before its folder.
struct InstancerRun {
  WorldFolder folder;
  WorldStage s;
  InstancerRun(const char* name, const std::string& text) : folder(name), s(folder.put("pi.usda", text)) {
    // A constructor cannot use the ASSERT macros, since they return from the function. A stage
    // that failed to open is therefore reported here and the walk still runs.
    EXPECT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
    walk_stage(s);
  }
  // Keeps the order in which the walk emitted the entries, so comparing the result with a list
  // checks order and count as well as position.
  std::vector<double> x_of_entries() const {
    std::vector<double> out;
    for (const auto& e : s.context.mesh_instance_entries) out.push_back(e.world[12]);
    return out;
  }
};

TEST(UsdWorldPointInstancer, InstancesRowsAndHiddenIds) {
  struct Case {
    const char* name;
    const char* attributes;
    std::vector<double> x;  // translation x of each emitted entry
  };
  // The instancer's own translation adds 100, so position 1 becomes 101. Without ids an instance
  // is hidden by its index. In "shortids" two ids cannot cover three instances, so indices count
  // again: 11 matches nothing and 2 hides the third. Instances past the end of positions stay at
  // 100. In "badindices" -1 and 2 name no prototype, and skipping them does not shift the other
  // positions, which gives 102 and 104.
  const Case cases[] = {
      {"three", "int[] protoIndices = [0, 1, 0]\n point3f[] positions = [(1, 0, 0), (2, 0, 0), (3, 0, 0)]",
       {101, 102, 103}},
      {"noids", "int[] protoIndices = [0, 0, 0]\n point3f[] positions = [(1, 0, 0), (2, 0, 0), (3, 0, 0)]\n"
                " int64[] invisibleIds = [1]",
       {101, 103}},
      {"ids", "int[] protoIndices = [0, 0, 0]\n point3f[] positions = [(1, 0, 0), (2, 0, 0), (3, 0, 0)]\n"
              " int64[] ids = [10, 11, 12]\n int64[] invisibleIds = [11]",
       {101, 103}},
      {"shortids", "int[] protoIndices = [0, 0, 0]\n point3f[] positions = [(1, 0, 0), (2, 0, 0), (3, 0, 0)]\n"
                   " int64[] ids = [10, 11]\n int64[] invisibleIds = [11, 2]",
       {101, 102}},
      {"fewpositions", "int[] protoIndices = [0, 1, 0, 1, 0]\n point3f[] positions = [(1, 0, 0), (2, 0, 0), (3, 0, 0)]",
       {101, 102, 103, 100, 100}},
      {"badindices", "int[] protoIndices = [-1, 0, 2, 1]\n point3f[] positions = [(1, 0, 0), (2, 0, 0), (3, 0, 0), (4, 0, 0)]",
       {102, 104}},
      {"noindices", "point3f[] positions = [(1, 0, 0)]", {}},
      {"empty", "int[] protoIndices = []", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstancerRun run(c.name, instancer(c.attributes));
    EXPECT_EQ(run.x_of_entries(), c.x);
    for (const auto& e : run.s.context.mesh_instance_entries) EXPECT_EQ(e.instancing_mode, 2u);
    // The instancer is the only top-level prim, so it owns the first walk node. It is kept only if
    // it emitted something, and "noindices" and "empty" emit nothing.
    const BrimUsdWalkNode& pi = run.s.context.walk_nodes.at(0);
    EXPECT_EQ(pi.keep, c.x.empty() ? 0 : 1);
    // Indices 0, 1, 0 give three entries but two mesh rows: the first and third entries share the
    // row of A, and the second has the row of B.
    if (std::string(c.name) == "three") {
      ASSERT_EQ(run.s.context.mesh_rows.size(), 2u);
      EXPECT_EQ(run.s.context.mesh_instance_entries[0].mesh_row, run.s.context.mesh_instance_entries[2].mesh_row);
      EXPECT_NE(run.s.context.mesh_instance_entries[0].mesh_row, run.s.context.mesh_instance_entries[1].mesh_row);
      EXPECT_EQ(run.s.context.walk_nodes.size(), 1u);  // prototypes get no walk nodes
    }
  }
}

TEST(UsdWorldPointInstancer, OrientationsScalesAndHalves) {
  // 90 degrees about z: (sin 45, cos 45) in (i, j, k, real) order.
  const char* quat = "(0.70710677, 0, 0, 0.70710677)";  // written real first
  struct Case {
    const char* name;
    std::string attributes;
    // The first row of the world matrix is where the prototype's x axis ends up. A quarter turn
    // about z takes (1, 0, 0) to (0, 1, 0).
    double row0[3];
  };
  // A quaternion of all zeros has to count as no rotation. The "scaled" case fixes the order:
  // scaling x by 2 and then turning gives (0, 2, 0), while turning first would pick up the y scale
  // and give (0, 3, 0).
  const Case cases[] = {
      {"zero", "quath[] orientations = [(0, 0, 0, 0)]", {1, 0, 0}},
      {"halves", std::string("quath[] orientations = [") + quat + "]", {0, 1, 0}},
      {"floats", std::string("quatf[] orientationsf = [") + quat + "]", {0, 1, 0}},
      // Resolves but is not of four components: no fallback to orientationsf.
      {"unusable", std::string("float3[] orientations = [(1, 0, 0)]\n quatf[] orientationsf = [") + quat + "]",
       {1, 0, 0}},
      {"scaled", std::string("quatf[] orientations = [") + quat + "]\n float3[] scales = [(2, 3, 4)]", {0, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstancerRun run(c.name, instancer("int[] protoIndices = [0]\n " + c.attributes));
    ASSERT_EQ(run.s.context.mesh_instance_entries.size(), 1u);
    const double* m = run.s.context.mesh_instance_entries[0].world;
    // The tolerance is wide because quath holds 16-bit halves, which keep only about three decimal
    // digits of 0.7071.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[k], c.row0[k], 1e-3);
    // Rotation and scale act about the prototype's origin and no position is given, so the
    // translation is the instancer's own, exactly.
    EXPECT_EQ(m[12], 100.0);
  }
}

TEST(UsdWorldPointInstancer, LightsCamerasNestingAndLoops) {
  const char* text = R"(#usda 1.0
def PointInstancer "Lamps" {
    rel prototypes = [</Lamps/P/Lamp>]
    int[] protoIndices = [0, 0]
    def Scope "P" { def Xform "Lamp" { def SphereLight "L" { }
        def Camera "Cam" { }
        def BasisCurves "Hair" { } } }
}
def PointInstancer "Outer" {
    rel prototypes = [</Outer/P/Inner>]
    int[] protoIndices = [0, 0, 0]
    point3f[] positions = [(0, 10, 0), (0, 20, 0), (0, 30, 0)]
    def Scope "P" {
        def PointInstancer "Inner" {
            rel prototypes = [</Outer/P/Inner/Q/M>]
            int[] protoIndices = [0, 0]
            point3f[] positions = [(1, 0, 0), (2, 0, 0)]
            def Scope "Q" { def Cube "M" { } }
        }
    }
}
def PointInstancer "Self" {
    rel prototypes = [</Self>, </Self/P/M>]
    int[] protoIndices = [0, 1]
    def Scope "P" { def Cube "M" { } }
}
def Xform "Up" {
    def PointInstancer "Loop" {
        rel prototypes = [</Up>, </Up/Loop/P/M>]
        int[] protoIndices = [0, 1, 1]
        def Scope "P" { def Cube "M" { } }
    }
}
)";
  InstancerRun run("mixed", text);
  const auto& ctx = run.s.context;
  // Lights and curves from the prototype, no camera; the light alone keeps
  // no node.
  EXPECT_EQ(ctx.light_entries.size(), 2u);
  EXPECT_EQ(ctx.curves_entries.size(), 2u);
  // The camera sits beside the light and the curves in the same prototype, so the zero shows that
  // instancing leaves out cameras alone and not the whole prototype.
  EXPECT_EQ(ctx.camera_entries.size(), 0u);
  EXPECT_EQ(ctx.walk_nodes.at(0).keep, 0);
  // Nested: 3 outer by 2 inner, one row.
  std::vector<std::pair<double, double>> nested;
  std::vector<uint32_t> self, loop;
  const int32_t cube_outer = run.s.prim("/Outer/P/Inner/Q/M");
  const int32_t cube_self = run.s.prim("/Self/P/M");
  const int32_t cube_loop = run.s.prim("/Up/Loop/P/M");
  for (const auto& e : ctx.mesh_instance_entries) {
    // An entry names only its mesh row, and the row names the prim. Sorting by prim keeps the
    // results of the four instancers apart although they share one entry list.
    const uint32_t prim = ctx.mesh_rows[e.mesh_row].prim;
    if (int32_t(prim) == cube_outer) nested.emplace_back(e.world[12], e.world[13]);
    if (int32_t(prim) == cube_self) self.push_back(prim);
    if (int32_t(prim) == cube_loop) loop.push_back(prim);
  }
  // The inner instancer supplies x and the outer one y. The list is compared in order, so the
  // inner instances must vary fastest within each outer one.
  EXPECT_EQ(nested, (std::vector<std::pair<double, double>>{{1, 10}, {2, 10}, {1, 20}, {2, 20}, {1, 30}, {2, 30}}));
  // The prototypes that lead back emit nothing; the others still do.
  EXPECT_EQ(self.size(), 1u);
  // Index 0 leads to Up, which contains Loop itself, and is dropped. The two instances with index
  // 1 each emit the cube.
  EXPECT_EQ(loop.size(), 2u);
  // An instancer entered here during expansion has to be taken out again, also where a loop cuts
  // the expansion short.
  EXPECT_TRUE(ctx.expanding_instancers.empty());
}

}  // namespace
}  // namespace brim
