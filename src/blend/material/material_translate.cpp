// The first half of a material job: the output node, its surface and
// displacement, the viewport fallback, the surface node and the graph build.
#include <cstring>

#include "blend/material/material.h"
#include "blend/shader_surface/shader_surface.h"
#include "materialx/graph_desc/graph_desc.h"
#include "runtime/os/os.h"

namespace brim_blend {

// Turns one material record into a list of graph nodes, builds a MaterialX material from it and
// hands that to BlendMaterial_finish. BlendMaterial_emit_graph appends to the translator's nodes,
// which must be complete before the graph description is filled. The same translator and notes
// then go on to the second half, carrying warnings, UV maps and the constants that have no input
// on the emitted nodes. These counters are shared by jobs running at once, so they are changed by
// atomic adds.
std::atomic<uint64_t> material_translate_us{0};
std::atomic<uint64_t> material_graph_us{0};
std::atomic<uint64_t> material_distill_us{0};

namespace {

double ms_since(uint64_t start) {
  return static_cast<double>(brim::Os_perf_counter() - start) * 1000.0 / static_cast<double>(brim::Os_perf_frequency());
}

void add_us(std::atomic<uint64_t>& counter, double ms) {
  // Fractions of a microsecond are cut off: 0.0125 ms adds 12. Relaxed order is enough because no
  // other data is published through the counters.
  counter.fetch_add(static_cast<uint64_t>(ms * 1000.0), std::memory_order_relaxed);
}

// The Material Output node that renders: one for every target beats one
// for the second target beats the rest, and the active flag adds most; the
// earlier node wins a tie.
int32_t choose_output(const BlendNodeTree& tree) {
  int32_t best = -1, best_priority = -1;
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const BlendNode& n = tree.nodes[i];
    if (n.idname != "ShaderNodeOutputMaterial") continue;
    // An active node scores 4 to 6 and an inactive one 0 to 2, so an active output for a lesser
    // target (4) still beats an inactive one for every target (2).
    const int32_t priority = (n.output_target == 0 ? 2 : n.output_target == 2 ? 1 : 0) + ((n.flag & 0x40) ? 4 : 0);
    if (priority > best_priority) {
      best_priority = priority;
      best = static_cast<int32_t>(i);
    }
  }
  return best;
}

// A colour that is not constant counts as non-zero, since its value is not known here.
bool all_zero_rgb(const ShaderValue& v) {
  return v.is_constant && v.value[0] == 0 && v.value[1] == 0 && v.value[2] == 0;
}

}  // namespace

bool BlendMaterial_emit_graph(const BlendScene* scene, int32_t material, BlendShaderTranslator& tr,
                             BlendMaterialNotes* notes, std::string* model) {
  const BlendMaterialRecord& m = scene->materials[static_cast<size_t>(material)];
  const bool has_tree = m.node_tree >= 0 && static_cast<size_t>(m.node_tree) < scene->node_trees.size();
  const bool nodes = has_tree && m.use_nodes != 0;
  TreePath path{{m.node_tree, -1}};

  SurfaceResult surface;
  ShaderValue height, scale;
  if (nodes) {
    const BlendNodeTree& tree = scene->node_trees[static_cast<size_t>(m.node_tree)];
    const int32_t out = choose_output(tree);
    if (out >= 0) {
      const BlendNode& o = tree.nodes[static_cast<size_t>(out)];
      const int32_t surface_socket = BlendShaderTranslator::find_socket(o.inputs, {"Surface"}, false);
      if (surface_socket >= 0) surface = tr.surface_from_input(path, out, surface_socket);
      const int32_t disp = BlendShaderTranslator::find_socket(o.inputs, {"Displacement"}, false);
      // Only a linked Displacement socket matters; without a link, height keeps type 0 and no
      // displacement node is made.
      const int32_t link = disp >= 0 ? tr.find_input_link(m.node_tree, out, disp) : -1;
      if (link >= 0) {
        const BlendLink& l = tree.links[static_cast<size_t>(link)];
        const BlendNode* src = tr.node_at(path, l.from_node);
        const std::string idname = src ? src->idname : std::string();
        if (idname == "ShaderNodeDisplacement") {
          height = tr.evaluate_input(path, l.from_node, {"Height"}, 1);
          scale = tr.evaluate_input(path, l.from_node, {"Scale"}, 1);
          // The displacement node emitted below takes only height and scale, so Midlevel travels
          // in the notes until fix_entry writes it to the entry.
          notes->midlevel = tr.evaluate_input(path, l.from_node, {"Midlevel"}, 1);
        } else {
          tr.warn("displacement from '" + idname + "' not imported");
        }
      }
    }
  }

  // Reached without usable nodes, without an output node, or when the surface could not be read.
  // The model name separates a material that has nodes ("viewport") from one that does not
  // ("legacy").
  if (!surface.valid) {
    surface = SurfaceResult{};
    surface.valid = true;
    surface.model = nodes ? "viewport" : "legacy";
    SurfaceResult_set(surface, "base_color", make_color3(m.base_color[0], m.base_color[1], m.base_color[2]));
    SurfaceResult_set(surface, "specular_roughness", make_float(m.roughness));
    SurfaceResult_set(surface, "base_metalness", make_float(m.metallic));
    // Opacity is given only below 1: an alpha of 0.4 becomes an input, while 1.0 adds none and the
    // surface stays opaque.
    if (m.base_color[3] < 1.0f) SurfaceResult_set(surface, "geometry_opacity", make_float(m.base_color[3]));
  }

  EmittedNode node;
  node.name = "surface";
  node.category = "open_pbr_surface";
  node.type = "surfaceshader";
  for (const auto& [name, value] : surface.inputs) {
    // This name is a private note among the inputs, not an input of the surface node, so it must
    // not reach add_surface_input. A rotation that is not constant is dropped.
    if (name == "_aniso_rotation") {
      if (value.type != 0 && value.is_constant) notes->aniso_rotation = value.value[0];
      continue;
    }
    if (value.type == 0) continue;
    ShaderValue v = value;
    // The two normals are passed on in the type they came with. Other inputs are converted when
    // their type differs from the OpenPBR default's, and a name without a known default keeps its
    // type.
    if (name != "geometry_normal" && name != "geometry_coat_normal") {
      const int32_t want = openpbr_input_default(name).type;
      if (want != 0 && want != v.type) v = tr.convert_to(v, want);
    }
    add_surface_input(node, name, v);
  }
  if (surface.emission_color.type != 0) {
    const ShaderValue strength = surface.emission_strength.type != 0 ? surface.emission_strength : make_float(1.0f);
    // A constant black colour or a constant zero strength emits nothing, so neither input is
    // added.
    if (!all_zero_rgb(surface.emission_color) && !is_constant_equal(strength, 0.0f)) {
      add_surface_input(node, "emission_color", surface.emission_color);
      // A strength of 2 becomes a luminance of 2000, and a missing strength counts as 1 and gives
      // 1000.
      add_surface_input(node, "emission_luminance", tr.emit_binary("multiply", strength, make_float(1000.0f), 1));
    }
  }
  // Pushed after the conversions and the multiply, so any node they add to the list comes before
  // the surface that reads it.
  tr.nodes.push_back(std::move(node));
  // A constant height gets no displacement node; the caller then leaves the graph's displacement
  // name null.
  const bool displaced = height.type != 0 && !height.is_constant;
  if (displaced) {
    EmittedNode d;
    d.name = "displacement";
    d.category = "displacement";
    d.type = "displacementshader";
    add_surface_input(d, "displacement", height);
    add_surface_input(d, "scale", scale.type != 0 ? scale : make_float(1.0f));
    tr.nodes.push_back(std::move(d));
  }
  *model = surface.model;
  return displaced;
}

bool BlendMaterial_translate(const BlendScene* scene, int32_t material, const ImagePathContext* images,
                             BlendMaterialResult* result) {
  BlendMaterialNotes notes;
  notes.start = brim::Os_perf_counter();
  // Must come before the assignment below, which would drop the entries without releasing what
  // they own. The result itself must not be null.
  BlendMaterialResult_free_entries(result);
  *result = BlendMaterialResult{};
  if (!scene || material < 0 || static_cast<size_t>(material) >= scene->materials.size()) {
    result->elapsed_ms = ms_since(notes.start);
    return false;
  }
  const BlendMaterialRecord& m = scene->materials[static_cast<size_t>(material)];
  BlendShaderTranslator tr(scene, images);
  const bool displaced = BlendMaterial_emit_graph(scene, material, tr, &notes, &result->model);

  brim::MtlxGraphDescHolder holder;
  brim::MtlxGraphDesc_fill(&holder, tr.nodes);
  // The description keeps a bare pointer into this string, so it has to outlive the graph build.
  const std::string base_path = scene->file ? scene->file->path : std::string();
  holder.desc.name = brim::MtlxGraphDesc_text(m.name);
  holder.desc.surface_node = "surface";
  holder.desc.displacement_node = displaced ? "displacement" : nullptr;
  holder.desc.base_dir = base_path.c_str();
  // Counts from the start of the job, so the reset, the index check and filling the description
  // are included.
  add_us(material_translate_us, ms_since(notes.start));
  char error[512];
  std::memset(error, 0, sizeof error);
  const uint64_t graph_start = brim::Os_perf_counter();
  brim::MtlxMaterial* built = brim::Mtlx_material_from_graph_desc(&holder.desc, error, sizeof error);
  add_us(material_graph_us, ms_since(graph_start));
  // Called even when the build returned null, so a failed graph still yields an entry and the
  // function returns true. The built material is freed there and must not be used afterwards.
  BlendMaterial_finish(scene, material, images, built, error, tr, notes, result);
  return true;
}

}  // namespace brim_blend
