// The cloudsieve module object and its method table.
#include "cloudsieve.h"

namespace {

// Makes the extension module that Python imports. Control enters at the init function, which gives
// the interpreter the module definition; the definition points to the method table, and a table
// row ties a Python name to a C++ function and to one of the help texts. The definition, table and
// texts have static storage because the interpreter goes on using them after init returns. The
// texts restate defaults and accepted values that the functions parse for themselves, so a change
// on one side has to be made on the other too.
constexpr const char* kConvolutionDoc =
    "Perform a convolution computation on the vector data provided, given two matching arrays.\n\n"
    ":param array_data: sequence of Vector3f (mode 0) or of floats (other modes)\n"
    ":param kernel_values: list or tuple of weight rows, one per element\n"
    ":param kernel_indices: list or tuple of id rows into array_data, one per element\n"
    ":param mode: 0 for vectors, any other value for scalars (default 0)\n"
    ":return: list with the weighted average of every element";
constexpr const char* kBlurKernelDoc =
    "Compute the kernels for a blur given the neighbours ids and distances from each point.\n\n"
    ":param neighbours_ids: list with a sequence of neighbour ids per point\n"
    ":param neighbours_dis: list with a list of neighbour distances per point\n"
    ":param blur_type: 0 for a box blur, 1 for a Gaussian blur (default 0)\n"
    ":return: tuple (weights per point, ids per point), the point itself first";
constexpr const char* kGetNeighboursDoc =
    "Given an array of positions and a radius, return a list where:\n"
    "every point has the ids of the other points within the radius and their distances.\n\n"
    ":param points_list: sequence of Vector3f\n"
    ":param radius: search radius, greater than 0\n"
    ":param dispatch_mode: 0 to fit points into the cells by their boxes, other values to index them (default 1)\n"
    ":return: tuple (list of id lists, list of distance lists), one entry per point";
// The switch for use_safe_rad is an exact test for 1, so 2 or -1 selects the plain radius just as
// 0 does.
constexpr const char* kCreateClustersDoc =
    "Given an array of positions threshold radius, return the groups of ids\n"
    "of the points of each grid cell that have another point within the radius.\n\n"
    ":param points_list: sequence of Vector3f\n"
    ":param radius: tolerance radius\n"
    ":param dispatch_mode: 0 to fit points into the cells by their boxes, other values to index them (default 1)\n"
    ":param use_safe_rad: 1 to choose the cell size from the point density, other values to use the radius (default 1)\n"
    ":return: list of lists of ids, clusters of one point left out";
// Both arguments are required here. A count of 0 or below is treated as 1 and gives one cluster
// with the ids of the whole input.
constexpr const char* kMedianCutDoc =
    "Given an array of Vector3f and the number of desired clusters, return the groups of ids\n"
    "made by repeated median cuts of the widest box.\n\n"
    ":param py_vectors_array: sequence of Vector3f\n"
    ":param num_clusters: number of clusters wanted\n"
    ":return: tuple of max(1, num_clusters) tuples of ids";
// Normalizing happens for exactly 1; 2 leaves the plain averages, unlike use_existing_point of
// centroids, where any non-zero value counts.
constexpr const char* kQuantizeDoc =
    "Apply the averaged version of some data, given the data and a cluster for each piece of data.\n\n"
    ":param data: sequence of Vector3f\n"
    ":param clusters: sequence of sequences of ids into data\n"
    ":param normalize: 1 to map the averages into 0..1 over the members' bounds (default 1)\n"
    ":return: tuple (value per element, value per cluster, cluster number per element); None for elements no cluster names";
constexpr const char* kCentroidsDoc =
    "Given an array of positions, and a list containing lists of ids to merge together, return an\n"
    "array of the merged points and the positions that no list names.\n\n"
    ":param positions: sequence of Vector3f\n"
    ":param clusters: list of sequences of ids into positions\n"
    ":param use_existing_point: non-zero to keep each cluster's first point instead of the average (default 0)\n"
    ":return: tuple (centroid per cluster, unmerged positions)";
// A count of 0 is accepted and gives an empty tuple.
constexpr const char* kPointsArrayDoc =
    "Build a line, grid or cubic grid of points\n"
    "with one count for every dimension.\n\n"
    ":param num_points: points per dimension (default 10)\n"
    ":param dimensions: 1 line, 2 grid, 3 cube (default 1)\n"
    ":param min_v: first value (default 0.0)\n"
    ":param max_v: last value (default 10.0)\n"
    ":param plane: 1, 2 or 3, the plane of lines and grids (default 1)\n"
    ":return: tuple of Vector3f";
// The minimum of 2 holds for the three counts even when dimensions leaves an axis out: a line with
// num_z=1 is refused.
constexpr const char* kPointsArray2Doc =
    "Build a line, grid or cubic grid of points\n"
    "with one count per axis.\n\n"
    ":param num_x: points along x, at least 2 (default 10)\n"
    ":param num_y: points along y, at least 2 (default 10)\n"
    ":param num_z: points along z, at least 2 (default 10)\n"
    ":param dimensions: 1 line, 2 grid, 3 cube (default 3)\n"
    ":param min_v: start value (default 0.0)\n"
    ":param max_v: end value (default 16.0)\n"
    ":param plane: 1, 2 or 3, the placement of the set (default 1)\n"
    ":return: VectorArray of the points";

// Builds one table row, using the same token for the Python name and the function in namespace
// cloudsieve, so the two can't drift apart. The functions take a third argument for keywords,
// which PyCFunction lacks; the step through void (*)() keeps compilers from warning about the
// mismatched cast. METH_KEYWORDS is what makes the interpreter pass that third argument, so the
// flags must match the signature.
#define CLOUDSIEVE_METHOD(name, doc) \
  { #name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(cloudsieve::name)), METH_VARARGS | METH_KEYWORDS, doc }

// The interpreter reads rows until it meets the null one, so new rows go above it.
PyMethodDef cloudsieve_methods[] = {
    CLOUDSIEVE_METHOD(convolution, kConvolutionDoc),
    CLOUDSIEVE_METHOD(blur_kernel, kBlurKernelDoc),
    CLOUDSIEVE_METHOD(get_neighbours, kGetNeighboursDoc),
    CLOUDSIEVE_METHOD(create_clusters, kCreateClustersDoc),
    CLOUDSIEVE_METHOD(median_cut_clusters, kMedianCutDoc),
    CLOUDSIEVE_METHOD(quantize, kQuantizeDoc),
    CLOUDSIEVE_METHOD(centroids, kCentroidsDoc),
    CLOUDSIEVE_METHOD(points_array, kPointsArrayDoc),
    CLOUDSIEVE_METHOD(points_array2, kPointsArray2Doc),
    {nullptr, nullptr, 0, nullptr}};

// The state size 0 says that the module needs no memory of its own per instance, which is why the
// slot, traverse, clear and free entries can stay null.
PyModuleDef cloudsieve_module = {PyModuleDef_HEAD_INIT, "cloudsieve", "implements point operations", 0,
                                 cloudsieve_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The import system looks up PyInit_ plus the module's name, so the symbol needs C linkage and
// must stay exported even in a build that hides symbols by default.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_cloudsieve() {
  // The second argument is the C API version the module declares; Python warns on import if its
  // own differs.
  return PyModule_Create2(&cloudsieve_module, 1013);
}
