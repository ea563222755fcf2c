// The image texture node as one MaterialX "image" node, and the translator's
// lookup of an image's file path through the importer's context.
#include <cstdio>

#include "blend/shader_image/shader_image.h"

namespace brim_blend {

namespace {

// The output slot under which an image node's value is kept in the socket
// cache: output evaluations use slots from 0, so this one stands for the
// node itself on its tree path, whichever output asked.
constexpr int32_t kImageValueSlot = -100;

// Extension values without a case, 0 among them, repeat the image.
const char* Address_mode(int32_t extension) {
  switch (extension) {
    case 1: return "clamp";
    case 2: return "constant";
    case 3: return "mirror";
    default: return "periodic";
  }
}

ShaderValue Constant_color4(const float c[4]) {
  ShaderValue v;
  v.type = 4;
  for (int i = 0; i < 4; ++i) v.value[i] = c[i];
  return v;
}

}  // namespace

// Shares its counter with emit_node, so names of nodes built by hand never collide with the
// others.
std::string BlendShaderTranslator::next_node_name() { return "b" + std::to_string(next_node_id++); }

// Tries the context's ready-made path table, then its resolve callback, then resolves the path
// here. The first source that applies decides, even when it gives an empty path.
std::string BlendShaderTranslator::image_file_path(int32_t image) {
  if (!blend || image < 0 || static_cast<size_t>(image) >= blend->images.size()) return {};
  if (images && images->paths && static_cast<size_t>(image) < images->paths->size()) return (*images->paths)[image];
  if (images && images->resolve) {
    std::string out;
    images->resolve(&out, images->user_data, image);
    return out;
  }
  // Without a context the cache folder is empty, so packed files are not written and the image's
  // resolved path is used.
  return BlendImage_resolve_path(blend->images[image], images ? std::string_view(images->cache_folder) : std::string_view());
}

ShaderValue BlendShaderTranslator::translate_image_texture(const TreePath& path, int32_t node, int32_t output) {
  const BlendNode* n = node_at(path, node);
  if (!n) return {};
  // The key leaves out the output, so Color and Alpha of one node share a single image node; the
  // path keeps uses through different groups apart.
  const ShaderOutputKey key{path_id(path), node, kImageValueSlot};
  ShaderValue value;
  const int32_t state = socket_cache.state(key);
  // States from 0 up are indices of stored values; the markers do not pass this test.
  if (state >= 0) {
    value = socket_cache.value(state);
  } else if (n->image < 0 || !blend || static_cast<size_t>(n->image) >= blend->images.size()) {
    warn("image texture node '" + n->name + "' has no image (black)");
    const float black[4] = {0, 0, 0, 1};
    value = Constant_color4(black);
    // The fallback is stored too, so asking for another output skips this branch.
    socket_cache.store(key, value);
  } else {
    const BlendImage& image = blend->images[n->image];
    const std::string file = image_file_path(n->image);
    if (file.empty()) {
      // "%f" writes at most 47 characters for a float, so 64 leaves room.
      char red[64];
      std::snprintf(red, sizeof red, "%f", static_cast<double>(image.gen_color[0]));
      warn("image '" + image.name + "' has no file (generated/unsaved): colour " + red);
      value = Constant_color4(image.gen_color);
    } else {
      const int32_t vector = find_socket(n->inputs, {"Vector"}, false);
      const int32_t tree = path.empty() ? -1 : path.back().tree;
      ShaderValue uv;
      if (vector >= 0 && find_input_link(tree, node, vector) >= 0)
        uv = convert_to(evaluate_input_socket(path, node, vector, 3), 2);
      else
        uv = emit_value("texcoord", 2, {});
      if (n->projection != 0) warn("image '" + image.name + "': box/sphere/tube projection treated as flat UV");

      // Filled in by hand because the file input carries a colour space, which emit_node's name
      // and text pairs have no place for.
      EmittedNode img;
      img.name = next_node_name();
      img.category = "image";
      img.type = "color4";
      EmittedInput in;
      in.name = "file";
      in.type = "filename";
      in.value = file;
      // Names the table does not list become lin_rec709, so their pixels are read as linear.
      in.colorspace = BlendColorspace_to_mtlx(image.colorspace);
      img.inputs.push_back(std::move(in));
      // This input refers to a node by name, so it is written only when uv comes from one.
      if (!uv.is_constant && uv.type > 0) {
        EmittedInput tc;
        tc.name = "texcoord";
        tc.node = uv.node;
        img.inputs.push_back(std::move(tc));
      }
      for (const char* mode : {"uaddressmode", "vaddressmode"}) {
        EmittedInput a;
        a.name = mode;
        a.type = "string";
        a.value = Address_mode(n->extension);
        img.inputs.push_back(std::move(a));
      }
      // Other interpolation values write nothing and leave MaterialX its default filter.
      if (n->interpolation == 1) {
        EmittedInput f;
        f.name = "filtertype";
        f.type = "string";
        f.value = "closest";
        img.inputs.push_back(std::move(f));
      }
      EmittedInput d;
      d.name = "default";
      d.type = "color4";
      // Opaque magenta, which MaterialX shows when the file cannot be resolved.
      d.values = {1, 0, 1, 1};
      img.inputs.push_back(std::move(d));
      value.type = 4;
      value.is_constant = false;
      // The name must be copied before the move below empties img.
      value.node = img.name;
      nodes.push_back(std::move(img));
    }
    // The full color4 is stored, not the output asked for, so a later request can still take alpha
    // from it.
    socket_cache.store(key, value);
  }

  const bool in_range = output >= 0 && static_cast<size_t>(output) < n->outputs.size();
  // The conditional makes a temporary string, and binding it to the reference keeps it alive; an
  // output out of range gets an empty name and is treated as colour.
  const std::string& name = in_range ? n->outputs[output].name : std::string();
  if (in_range && name == "Alpha") {
    if (value.is_constant) return make_float(value.value[3]);
    return emit_value("extract", 1, {{"in", value}, {"index", make_float(3)}});
  }
  // Any output but Alpha drops the fourth channel.
  return convert_to(value, 3);
}

}  // namespace brim_blend
