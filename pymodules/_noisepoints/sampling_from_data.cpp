// poisson_sampling_from_data: checks the arguments, filters triangles by
// weight, hands the two records to the sampler and returns its samples as
// three _array arrays. The interpreter lock stays held throughout.
#include <new>
#include <utility>

#include "area_table.h"
#include "noisepoints_object.h"

using brim::host::FloatArray;
using brim::host::IntArray;
using brim::host::VectorArray;

namespace {

// The tables of the triangles the weight filter kept, built for one call:
// the object's own tables describe every triangle, and the sampler reads a
// triangle's corners by the numbering of its area table.
struct KeptMesh {
  // Corner indices are regrouped by kept triangle but still number the object's original vertices,
  // so the positions need no copy.
  IntVector indices;
  // One normal per corner, in the same order as indices.
  FloatVector nx, ny, nz;
  AreaTableVector area_table;
  IntVector slot_triangle;
  float total_area = 0.0f;
};

// Packs the kept triangles together and builds area tables that use the new numbering. With
// kept_tris = {0, 4}, the second pass has i = 1 and t = 4, so corners 12 to 14 of the full mesh
// land in slots 3 to 5.
void build_kept(const float* const pos[3], const float* const nrm[3], const IntVector& all, const IntVector& kept_tris,
                KeptMesh& k) {
  const uint64_t T = kept_tris.size();
  k.indices.resize(3 * T);
  k.nx.resize(3 * T);
  k.ny.resize(3 * T);
  k.nz.resize(3 * T);
  for (uint64_t i = 0; i < T; ++i) {
    const uint64_t t = static_cast<uint64_t>(kept_tris[i]);
    for (uint64_t c = 0; c < 3; ++c) {
      k.indices[3 * i + c] = all[3 * t + c];
      k.nx[3 * i + c] = nrm[0][3 * t + c];
      k.ny[3 * i + c] = nrm[1][3 * t + c];
      k.nz[3 * i + c] = nrm[2][3 * t + c];
    }
  }
  FloatVector areas;
  areas.resize(T);
  // The full position arrays go in beside the packed indices, because those indices still refer to
  // the original vertices.
  noisepoints::triangle_areas(pos[0], pos[1], pos[2], k.indices.data(), static_cast<int64_t>(T), areas.data());
  k.total_area = noisepoints::build_area_table(areas.data(), static_cast<int64_t>(T), k.area_table, k.slot_triangle);
}

// A new VectorArray holding the given vectors, component by component.
PyObject* vector_array_from(const Vec3fVector& v) {
  PyObject* obj = VectorArray::create_array();
  if (!obj) return nullptr;
  auto* arr = reinterpret_cast<VectorArray*>(obj);
  const uint64_t n = v.size();
  // The sampler's vectors are stored whole, while a VectorArray keeps x, y and z in separate
  // buffers, so each pass fills one component.
  for (int c = 0; c < 3; ++c) {
    arr->comp[c]->resize(n);
    float* dst = arr->comp[c]->data();
    for (uint64_t i = 0; i < n; ++i) dst[i] = v[i][c];
  }
  return obj;
}

}  // namespace

// The mesh record built here only borrows pointers, from the object's arrays and from locals.
// local_weights and kept must therefore outlive the call to calc_noisepoints_samples.
PyObject* Noisepoints_sample(PyObject* obj, PyObject* args, PyObject* kwds) {
  static const char* kwlist[] = {"radius",    "weights",      "return_radius", "seed",    "limit",      "max_radius",
                                 "threshold", "full_exclude", "max_trials",    "use_gpu", "use_random", nullptr};
  float radius = 0.0f, max_radius = 1.0f, threshold = 1e-6f;
  PyObject* weights = nullptr;
  PyObject* return_radius = Py_False;
  PyObject* full_exclude = Py_False;
  PyObject* use_gpu = Py_False;
  int seed = 0, limit = 1000000, max_trials = 1, use_random = 0;
  // Only radius is required. The three flags checked against PyBool_Type accept nothing but True
  // or False, while use_random is a plain int. weights is parsed as any object and checked by hand
  // below, so an explicit None raises TypeError instead of counting as absent.
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "f|OO!iiffO!iO!i:poisson_sampling", const_cast<char**>(kwlist),
                                   &radius, &weights, &PyBool_Type, &return_radius, &seed, &limit, &max_radius,
                                   &threshold, &PyBool_Type, &full_exclude, &max_trials, &PyBool_Type, &use_gpu,
                                   &use_random))
    return nullptr;

  auto* self = reinterpret_cast<NoisepointsObject*>(obj);
  // Reached when the object was made through __new__ without a successful __init__.
  if (!self->positions || !self->normals || !self->indices) {
    PyErr_SetString(PyExc_ValueError, "Noisepoints holds no mesh");
    return nullptr;
  }
  auto* pos = reinterpret_cast<VectorArray*>(self->positions);
  auto* nrm = reinterpret_cast<VectorArray*>(self->normals);
  auto* ind = reinterpret_cast<IntArray*>(self->indices);
  const uint64_t V = pos->get_size();
  const uint64_t I = ind->get_size();
  // Normals belong to corners, not vertices: 4 triangles need 12 normals, however many vertices
  // they share.
  if (static_cast<int32_t>(nrm->get_size()) != static_cast<int32_t>(I)) {
    PyErr_SetString(PyExc_TypeError, "Per triangle vertex normals are expected!");
    return nullptr;
  }

  try {
    FloatVector local_weights;
    if (weights) {
      // The exact type is required; a subclass of FloatArray is refused.
      if (Py_TYPE(weights) != &FloatArray::type) {
        PyErr_SetString(PyExc_TypeError, "Invalid type for weights! Expected FloatArray!");
        return nullptr;
      }
      const FloatVector& w = *reinterpret_cast<FloatArray*>(weights)->comp[0];
      // One weight per vertex lets the filter use the mesh indices, already checked against the
      // vertex count, directly on the weights.
      if (w.size() != V) {
        PyErr_SetString(PyExc_ValueError, "Weights must have the same size as the num vertices");
        return nullptr;
      }
      local_weights.reserve(w.size());
      for (const float v : w) local_weights.push_back(v);
    }

    const IntVector& all = *ind->comp[0];
    const uint64_t T = I / 3;
    IntVector kept_tris;
    if (!local_weights.empty()) {
      const float* W = local_weights.data();
      const bool full = full_exclude == Py_True;
      for (uint64_t t = 0; t < T; ++t) {
        const float w0 = W[all[3 * t]], w1 = W[all[3 * t + 1]], w2 = W[all[3 * t + 2]];
        // With threshold 0.5, weights 0.6, 0.6 and 0.1 fail the full test because of the last
        // corner, but pass the other one with a sum of 1.3. The limits differ too: at threshold 0,
        // three zero weights pass the full test and fail the strict sum test.
        const bool keep = full ? (w0 >= threshold && w1 >= threshold && w2 >= threshold) : (w0 + w1 + w2 > threshold);
        if (keep) kept_tris.push_back(static_cast<int32_t>(t));
      }
    }

    const float* P[3] = {pos->get_array_data(0), pos->get_array_data(1), pos->get_array_data(2)};
    const float* N[3] = {nrm->get_array_data(0), nrm->get_array_data(1), nrm->get_array_data(2)};
    TriangleData mesh{};
    mesh.x = P[0];
    mesh.y = P[1];
    mesh.z = P[2];
    mesh.vertex_count = static_cast<int64_t>(V);
    mesh.weights = &local_weights;
    // The bounds are those of the whole mesh, also when only some triangles are kept.
    for (int a = 0; a < 3; ++a) {
      mesh.bounds_min[a] = self->bounds_min[a];
      mesh.bounds_max[a] = self->bounds_max[a];
    }
    // Declared outside the branch because mesh keeps pointers into its buffers until sampling is
    // done.
    KeptMesh kept;
    // The list is empty without weights, and also when no triangle passes the filter; in both
    // cases the whole mesh is used with the tables prepared earlier.
    if (kept_tris.empty()) {
      mesh.nx = N[0];
      mesh.ny = N[1];
      mesh.nz = N[2];
      mesh.indices = &all;
      mesh.triangle_count = static_cast<int32_t>(T);
      mesh.total_area = self->total_area;
      mesh.area_table = self->area_table;
      mesh.slot_triangle = self->slot_triangle;
    } else {
      build_kept(P, N, all, kept_tris, kept);
      mesh.nx = kept.nx.data();
      mesh.ny = kept.ny.data();
      mesh.nz = kept.nz.data();
      mesh.indices = &kept.indices;
      mesh.triangle_count = static_cast<int32_t>(kept_tris.size());
      mesh.total_area = kept.total_area;
      mesh.area_table = &kept.area_table;
      mesh.slot_triangle = &kept.slot_triangle;
    }

    QueryData query{};
    // The step through uint32_t keeps a negative limit from being sign-extended: -1 becomes
    // 4294967295, not the largest 64-bit value.
    query.limit = static_cast<uint64_t>(static_cast<uint32_t>(limit));
    query.radius = radius;
    query.max_radius = max_radius;
    query.threshold = threshold;
    query.max_trials = max_trials;
    query.seed = seed;
    query.use_gpu = use_gpu == Py_True;
    query.return_radius = return_radius == Py_True;

    FinalSamples result = calc_noisepoints_samples(mesh, query, use_random != 0);

    // Each array is created only if the one before it succeeded, so a null out_rad stands for a
    // failure at any step, and the references already held are released.
    PyObject* out_pos = vector_array_from(result.positions);
    PyObject* out_nrm = out_pos ? vector_array_from(result.normals) : nullptr;
    // The third array is part of the result in either case; it is filled only when return_radius
    // is set.
    PyObject* out_rad = out_nrm ? FloatArray::create_array() : nullptr;
    if (!out_rad) {
      Py_XDECREF(out_pos);
      Py_XDECREF(out_nrm);
      return nullptr;
    }
    // The radii change hands without a copy: both sides free through the
    // same mimalloc at the same alignment.
    if (query.return_radius) *reinterpret_cast<FloatArray*>(out_rad)->comp[0] = std::move(result.radii);
    // "N" hands the three references to the tuple, so they are not released here.
    return Py_BuildValue("(NNN)", out_pos, out_nrm, out_rad);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}
