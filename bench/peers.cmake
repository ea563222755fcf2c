# Peer libraries of individual benchmarks (bench/<area>_<what>.cpp).

# runtime_hash: XXH3_64 from Debian's libxxhash-dev.
find_library(BRIM_XXHASH_LIB NAMES xxhash REQUIRED)
target_link_libraries(bench_runtime_hash PRIVATE ${BRIM_XXHASH_LIB})

# runtime_parallel: OpenMP (GCC's libgomp, static schedule) and oneTBB.
find_package(OpenMP REQUIRED COMPONENTS CXX)
find_package(TBB REQUIRED)
target_link_libraries(bench_runtime_parallel PRIVATE OpenMP::OpenMP_CXX TBB::tbb)

# runtime_float_array, runtime_vector_array: the STREAM triad yardstick also
# runs under OpenMP static at the pool's thread count.
target_link_libraries(bench_runtime_float_array PRIVATE OpenMP::OpenMP_CXX)
target_link_libraries(bench_runtime_vector_array PRIVATE OpenMP::OpenMP_CXX)

# instancing_core: its copy yardstick comes with the OpenMP triad.
target_link_libraries(bench_instancing_core PRIVATE OpenMP::OpenMP_CXX)

# instancing_proximity_scale: nanoflann (header-only) with its queries on OpenMP.
target_link_libraries(bench_instancing_proximity_scale PRIVATE OpenMP::OpenMP_CXX)

# runtime_heap: mimalloc and jemalloc (libmimalloc-dev, libjemalloc-dev) are
# opened with dlopen at run time, RTLD_LOCAL, so that neither replaces the
# process's malloc on the glibc side; only libdl is linked.
target_link_libraries(bench_runtime_heap PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)

# spatial_kdtree: nanoflann (libnanoflann-dev) is header-only; nothing to link.

# spatial_hull: qhull's reentrant library (libqhull-dev) and CGAL (libcgal-dev,
# header-only here; GMP/MPFR for its exact number types).
find_library(BRIM_QHULL_R_LIB NAMES qhull_r REQUIRED)
find_package(CGAL REQUIRED)
target_link_libraries(bench_spatial_hull PRIVATE ${BRIM_QHULL_R_LIB} CGAL::CGAL)

# geometry_edge_topology: OpenMesh's core library (libopenmesh-dev) and CGAL's
# Surface_mesh (libcgal-dev, header-only here).
find_package(OpenMesh CONFIG REQUIRED)
target_link_libraries(bench_geometry_edge_topology PRIVATE OpenMeshCore CGAL::CGAL)

# geometry_closest_point: CGAL's AABB tree (libcgal-dev, header-only here).
target_link_libraries(bench_geometry_closest_point PRIVATE CGAL::CGAL)
# cables_constraints: CGAL's AABB tree, the push-out peer (libcgal-dev).
target_link_libraries(bench_cables_constraints PRIVATE CGAL::CGAL)
# cables_along_plan: nanoflann's k-d tree (libnanoflann-dev, header-only) is
# the neighbour-query peer; nothing to link.
# cables_wrap_plan: nanoflann's k-d tree (libnanoflann-dev, header-only) is
# the grid-query peer; nothing to link.
# cables_wrap_solve: CGAL's convex_hull_2 (libcgal-dev, header-only here) is
# the hull peer.
target_link_libraries(bench_cables_wrap_solve PRIVATE CGAL::CGAL)

# spatial_rays: Embree 3 (libembree-dev) for rays and builds; its own
# package configuration names the library.
find_package(embree 3 REQUIRED)
target_link_libraries(bench_spatial_rays PRIVATE embree)

# meshops_fill_holes: CGAL's Polygon_mesh_processing::triangulate_hole
# (libcgal-dev, header-only here). Blender's bmesh.ops.holes_fill runs from
# bench/fill_holes_peers.sh on the mesh the program dumps.
target_link_libraries(bench_meshops_fill_holes PRIVATE CGAL::CGAL)

# geometry_normals: OpenMesh's core library (libopenmesh-dev) for its
# update_normals().
find_package(OpenMesh CONFIG REQUIRED)
target_link_libraries(bench_geometry_normals PRIVATE OpenMeshCore)

# foundation_exact: CGAL's exact-predicates kernel (libcgal-dev, header-only
# here) and GMP's rationals (libgmp-dev, C++ classes) beside the exact
# boolean kernel's orientation predicates.
find_library(BRIM_GMP_LIB NAMES gmp REQUIRED)
find_library(BRIM_GMPXX_LIB NAMES gmpxx REQUIRED)
target_link_libraries(bench_foundation_exact PRIVATE CGAL::CGAL ${BRIM_GMPXX_LIB} ${BRIM_GMP_LIB})

# software_detect_tags: the install detector's own library (tools/software_detect).
target_link_libraries(bench_software_detect_tags PRIVATE software_detect_core)

# geometry_triangulate: Blender (bench-peers group) triangulates the same mesh
# headless through bench/triangulate_peer_blender.py, found from here.
target_compile_definitions(bench_geometry_triangulate PRIVATE BRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# geometry_optimize: meshoptimizer (libmeshoptimizer-dev) called directly.
target_link_libraries(bench_geometry_optimize PRIVATE meshoptimizer::meshoptimizer)

# foundation_parallel: oneTBB (libtbb-dev) beside the boolean kernels' loop layer.
find_package(TBB REQUIRED)
target_link_libraries(bench_foundation_parallel PRIVATE TBB::tbb)

# noisepoints_open3d: the noisepoints library (libs/, Linux only) beside
# Open3D's SamplePointsPoissonDisk (libopen3d-dev) and its k-d tree for the
# metrics; GCC's OpenMP for the worker count.
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(Open3D REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
target_link_libraries(bench_noisepoints_open3d PRIVATE noisepoints Open3D::Open3D OpenMP::OpenMP_CXX)

# foundation_solid: CGAL's Surface_mesh (libcgal-dev, header-only here) built
# from the same arrays as the solid model's halfedges.
target_link_libraries(bench_foundation_solid PRIVATE CGAL::CGAL)

# foundation_solid_construct: CGAL's polygon soup to Surface_mesh and its
# split of non-manifold vertices, from the arrays the construction reads.
target_link_libraries(bench_foundation_solid_construct PRIVATE CGAL::CGAL)

# foundation_solid_core: CGAL's box intersection with its exact-predicates
# segment-triangle test as the crossing search's peer.
target_link_libraries(bench_foundation_solid_core PRIVATE CGAL::CGAL)

# ml_kernels: OpenBLAS 0.3.21, its pthread build (libopenblas-dev's
# openblas-pthread variant), for sgemm; oneDNN 2.6 (libdnnl-dev, on GNU
# OpenMP) for the convolutions; OpenMP itself to set oneDNN's thread count.
find_library(BRIM_OPENBLAS_PTHREAD_LIB NAMES openblas PATHS /usr/lib/x86_64-linux-gnu/openblas-pthread NO_DEFAULT_PATH
             REQUIRED)
find_path(BRIM_OPENBLAS_PTHREAD_INCLUDE cblas.h PATHS /usr/include/x86_64-linux-gnu/openblas-pthread NO_DEFAULT_PATH
          REQUIRED)
find_library(BRIM_DNNL_LIB NAMES dnnl REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
target_include_directories(bench_ml_kernels SYSTEM PRIVATE ${BRIM_OPENBLAS_PTHREAD_INCLUDE})
target_link_libraries(bench_ml_kernels PRIVATE ${BRIM_OPENBLAS_PTHREAD_LIB} ${BRIM_DNNL_LIB} OpenMP::OpenMP_CXX)

# ml_search: the same OpenBLAS build for cblas_sgemv, and SQLite 3.40
# (libsqlite3-dev) with its FTS5 full-text index for the catalog search.
find_library(BRIM_SQLITE3_LIB NAMES sqlite3 REQUIRED)
target_include_directories(bench_ml_search SYSTEM PRIVATE ${BRIM_OPENBLAS_PTHREAD_INCLUDE})
target_link_libraries(bench_ml_search PRIVATE ${BRIM_OPENBLAS_PTHREAD_LIB} ${BRIM_SQLITE3_LIB})

# meshops_noise: libnoise (libnoise-dev; header <libnoise/noise.h>, library
# libnoise) for its Perlin module beside the gradient kind's fractal sum.
find_library(BRIM_LIBNOISE_LIB NAMES noise REQUIRED)
target_link_libraries(bench_meshops_noise PRIVATE ${BRIM_LIBNOISE_LIB})

# meshops_colorize: ambient occlusion rays against Embree 3's rtcOccluded1
# (libembree-dev), the same package spatial_rays uses.
target_link_libraries(bench_meshops_colorize PRIVATE embree)

# meshops_topology_edits: OpenMesh's core library (libopenmesh-dev) for its
# collapse, split_edge and flip on the same mesh and edges.
find_package(OpenMesh CONFIG REQUIRED)
target_link_libraries(bench_meshops_topology_edits PRIVATE OpenMeshCore)

# meshops_subdivide: OpenMesh's core library (libopenmesh-dev) for its
# Catmull-Clark subdivider (header template) on the same torus; Blender's
# Subdivision Surface modifier runs from bench/subdivide_peers.sh.
find_package(OpenMesh CONFIG REQUIRED)
target_link_libraries(bench_meshops_subdivide PRIVATE OpenMeshCore)

# meshops_normal_ops: Open3D's ComputeVertexNormals (libopen3d-dev) beside the
# face-weighted point normals; GCC's OpenMP sets the peer's worker count.
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(Open3D REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
target_link_libraries(bench_meshops_normal_ops PRIVATE Open3D::Open3D OpenMP::OpenMP_CXX)

# curves_project_points: CGAL's AABB tree over segments (libcgal-dev,
# header-only here), one thread beside ours on one thread.
target_link_libraries(bench_curves_project_points PRIVATE CGAL::CGAL)

# foundation_exact_arrangement: CGAL's corefinement with exact constructions
# (libcgal-dev, header-only here; GMP for its numbers) beside the exact
# kernel's arrangement build.
target_link_libraries(bench_foundation_exact_arrangement PRIVATE CGAL::CGAL ${BRIM_GMPXX_LIB} ${BRIM_GMP_LIB})

# meshindex_edges: meshindex (libs/, Linux only) beside std::sort and OpenMesh
# 9's PolyMesh build (libopenmesh-dev); raycastlib_closest: the ray-casting
# stand-in (platform/raycastlib) beside CGAL's AABB tree (libcgal-dev).
target_link_libraries(bench_meshindex_edges PRIVATE meshindex OpenMeshCore)
target_link_libraries(bench_raycastlib_closest PRIVATE raycastlib CGAL::CGAL)

# cloudsieve_neighbours: the CPython 3.9 module (pymodules/cloudsieve, Linux
# only) in its interpreter beside scipy's cKDTree in Debian's python3, each
# side a process running bench/cloudsieve_peer.py.
if(NOT WIN32)
  add_dependencies(bench_cloudsieve_neighbours cloudsieve)
  target_compile_definitions(bench_cloudsieve_neighbours PRIVATE
    BRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BRIM_PY39_EXE="$<TARGET_PROPERTY:cloudsieve,BRIM_PYTHON>"
    BRIM_PY39_MODULE_DIR="$<TARGET_FILE_DIR:cloudsieve>")
endif()

# curves_detangle: CGAL's box_intersection_d (libcgal-dev, header-only here)
# beside the detangle solver's contact pass.
target_link_libraries(bench_curves_detangle PRIVATE CGAL::CGAL)

# curves_edit: GEOS's C interface (libgeos-dev), the Douglas-Peucker peer.
find_library(BRIM_GEOS_C_LIB NAMES geos_c REQUIRED)
target_link_libraries(bench_curves_edit PRIVATE ${BRIM_GEOS_C_LIB})

# curves_network: GEOSNode_r, the noding peer of the curve merge.
target_link_libraries(bench_curves_network PRIVATE ${BRIM_GEOS_C_LIB})

# curves_cross_section: CGAL's Polygon_mesh_slicer (libcgal-dev, header-only
# here) on the same triangles, one slicer and 100 planes per run.
target_link_libraries(bench_curves_cross_section PRIVATE CGAL::CGAL)

# foundation_boolean_exact: CGAL's exact-constructions corefinement boolean
# (libcgal-dev, header-only; GMP/MPFR for its number types).
target_link_libraries(bench_foundation_boolean_exact PRIVATE CGAL::CGAL ${BRIM_GMPXX_LIB} ${BRIM_GMP_LIB})

# Its manifold-3d side runs bench/foundation_boolean_exact_manifold.mjs in node
# (npm install manifold-3d, the bench-peers group of scripts/install-deps.sh;
# BRIM_MANIFOLD_MODULES names its node_modules).
target_include_directories(bench_foundation_boolean_exact PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(bench_foundation_boolean_exact PRIVATE BRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# backend_tagging: pyzw_backend's 3.11 release build (backend/, Linux only)
# beside urllib.request in the same pyenv CPython 3.11.7 process.
if(NOT WIN32)
  add_dependencies(bench_backend_tagging pyzw_backend311)
  target_compile_definitions(bench_backend_tagging PRIVATE
    BRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BRIM_PY311_PYENV_EXE="$<TARGET_PROPERTY:pyzw_backend311,BRIM_PYTHON>"
    BRIM_BACKEND_MODULE_DIR="$<TARGET_FILE_DIR:pyzw_backend311>")
endif()

# backend_store: the store's blocking download (the loopback core of
# backend/, which takes the test CA) beside the curl program and boto3's
# download_file, against moto_server with one 1 GiB object (Linux only).
if(NOT WIN32)
  target_link_libraries(bench_backend_store PRIVATE brim_backend_core_test)
  add_dependencies(bench_backend_store backend_test_ca)
  target_compile_definitions(bench_backend_store PRIVATE
    BRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BRIM_PY311_PYENV_EXE="$<TARGET_PROPERTY:pyzw_backend311,BRIM_PYTHON>"
    BRIM_BACKEND_TEST_CA_DIR="${PROJECT_BINARY_DIR}/backend/test-ca"
    BRIM_BENCH_WORK_DIR="${PROJECT_BINARY_DIR}/bench")
endif()

# image_png: libpng (libpng-dev) makes the level-6 inputs and is the
# encoding peer; libspng 0.7.3 (libspng-dev) is the decoding peer.
find_package(PNG REQUIRED)
find_library(BRIM_SPNG_LIB NAMES spng REQUIRED)
target_link_libraries(bench_image_png PRIVATE PNG::PNG ${BRIM_SPNG_LIB})

# image_png_fast: libpng writes the level-6 input and is the decoding peer.
target_link_libraries(bench_image_png_fast PRIVATE PNG::PNG)

# materialx_parse: libxml2 (libxml2-dev) is the XML parsing peer; the
# documents come from the outside test data.
find_package(LibXml2 REQUIRED)

# Without "..", so that paths the tests build match the resolved ones.
get_filename_component(brim_default_testdata "${PROJECT_SOURCE_DIR}/../shared/testdata" ABSOLUTE)
set(BRIM_TESTDATA_DIR "${brim_default_testdata}" CACHE PATH "Outside MaterialX and USD test data")
target_link_libraries(bench_materialx_parse PRIVATE LibXml2::LibXml2)
target_compile_definitions(bench_materialx_parse PRIVATE BRIM_TESTDATA_DIR="${BRIM_TESTDATA_DIR}")

# materialx_translate: libxml2's parse of the same documents is the yardstick
# of one translation pass.
target_link_libraries(bench_materialx_translate PRIVATE LibXml2::LibXml2)
target_compile_definitions(bench_materialx_translate PRIVATE BRIM_TESTDATA_DIR="${BRIM_TESTDATA_DIR}")

# usd_lz4: liblz4 (liblz4-dev) is the peer of the crate's LZ4 block codec.
find_library(BRIM_LZ4_BENCH_LIB NAMES lz4 REQUIRED)
target_link_libraries(bench_usd_lz4 PRIVATE ${BRIM_LZ4_BENCH_LIB})

# ocean_spectrum: the ocean plugin's cascade statistics over the editor
# platform's stand-in, beside a float64 numpy evaluation of the same grids
# in Debian's python3 (bench/ocean_spectrum_peer.py).
target_link_libraries(bench_ocean_spectrum PRIVATE brimocean_objects)
target_compile_definitions(bench_ocean_spectrum PRIVATE BRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# image_exr: OpenEXR 3.1 (libopenexr-dev) writes the input file and is the
# peer both ways, its global thread pool at our pool's thread count.
find_package(OpenEXR 3.1 REQUIRED)
target_link_libraries(bench_image_exr PRIVATE OpenEXR::OpenEXR)

# materialx_program: libnoise (libnoise-dev) is the gradient-noise peer; the
# numpy side is bench/materialx_program_peer.py under the system python.
find_library(BRIM_LIBNOISE_LIB NAMES noise REQUIRED)
target_include_directories(bench_materialx_program PRIVATE /usr/include/libnoise)
target_link_libraries(bench_materialx_program PRIVATE ${BRIM_LIBNOISE_LIB})
target_compile_definitions(bench_materialx_program PRIVATE BRIM_BENCH_DIR="${CMAKE_CURRENT_SOURCE_DIR}")

# usd_usda: tinyusdz's wasm package in node is the peer of the usda reader
# (npm install tinyusdz; BRIM_TINYUSDZ_MODULES names its node_modules).
target_include_directories(bench_usd_usda PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(bench_usd_usda PRIVATE BRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# instancing_voxelize: CGAL's Side_of_triangle_mesh (libcgal-dev, header-only
# here), its queries spread with OpenMP at the same thread count as ours.
target_link_libraries(bench_instancing_voxelize PRIVATE CGAL::CGAL OpenMP::OpenMP_CXX)

# usd_layers: tinyusdz's wasm package in node loads the same 500 crate files.
target_include_directories(bench_usd_layers PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(bench_usd_layers PRIVATE BRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           BRIM_USD_TESTDATA="${BRIM_TESTDATA_DIR}/usd")

# usd_usda_write: libfmt (libfmt-dev) formats the same numbers as the usda
# writer's number text.
find_package(fmt REQUIRED)
target_include_directories(bench_usd_usda_write PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(bench_usd_usda_write PRIVATE fmt::fmt)

# usd_writer_end: tinyusdz's wasm package in node re-serialises the written
# layer (BRIM_TINYUSDZ_MODULES names its node_modules).
target_include_directories(bench_usd_writer_end PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(bench_usd_writer_end PRIVATE BRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# ocean_frame: the ocean's dump, tick and frame costs on the stand-in; numpy
# in Debian's python3 (bench/ocean_frame_peer.py).
target_link_libraries(bench_ocean_frame PRIVATE brimocean_objects)
target_compile_definitions(bench_ocean_frame PRIVATE BRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# materialx_bake: the brick procedural of the outside test data, baked on the
# pool against one thread and against a cache hit.
target_compile_definitions(bench_materialx_bake PRIVATE BRIM_TESTDATA_DIR="${BRIM_TESTDATA_DIR}")

# mtlx_bake_png: libpng (libpng-dev) at level 1 with the Up filter is the
# encoding peer of the baked-map writer.
target_link_libraries(bench_mtlx_bake_png PRIVATE PNG::PNG)

# usd_compose: tinyusdz's wasm package in node composes the same generated stage.
target_include_directories(bench_usd_compose PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(bench_usd_compose PRIVATE BRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# usd_stage: tinyusdz's wasm package in node opens the same generated stage
# and reads the same mesh arrays.
target_include_directories(bench_usd_stage PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(bench_usd_stage PRIVATE BRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# usd_world_geometry: tinyusdz's wasm package in node loads the same
# generated stage into its render meshes (bench/usd_stage_peer.mjs).
target_include_directories(bench_usd_world_geometry PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(bench_usd_world_geometry PRIVATE BRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# usd_world_build: tinyusdz's wasm package in node loads the same generated
# stage into its render meshes and materials (bench/usd_world_build_peer.mjs).
target_include_directories(bench_usd_world_build PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(bench_usd_world_build PRIVATE BRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# instancing_collide: nanoflann (libnanoflann-dev, header-only) with its
# queries spread by OpenMP beside the collision cull.
target_link_libraries(bench_instancing_collide PRIVATE OpenMP::OpenMP_CXX)

# instancing_settle: Bullet 3.24 (libbullet-dev, its float build) drops the
# same convex hulls; FCL (libfcl-dev) measures the penetration of both results.
# Bullet's own package file names relative folders, so pkg-config finds it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BRIM_BULLET REQUIRED IMPORTED_TARGET bullet)
find_package(fcl REQUIRED)
target_link_libraries(bench_instancing_settle PRIVATE PkgConfig::BRIM_BULLET fcl)

# instancing_settle_pairs: FCL's convex collide (libfcl-dev) on the same
# posed hull pairs as the settling solver's overlap test.
find_package(fcl REQUIRED)
target_link_libraries(bench_instancing_settle_pairs PRIVATE fcl)

# instancing_proximity_select: nanoflann (libnanoflann-dev, header-only) radius
# searches spread by OpenMP beside the proximity selection.
target_link_libraries(bench_instancing_proximity_select PRIVATE OpenMP::OpenMP_CXX)

# io_import: tinyobjloader (libtinyobjloader-dev, header-only here) and
# assimp 5.2 (libassimp-dev, bench-peers group).
find_library(BRIM_ASSIMP_LIB NAMES assimp REQUIRED)
target_link_libraries(bench_io_import PRIVATE ${BRIM_ASSIMP_LIB})

# io_gltf: the glTF library (libtinygltf-dev, the source the engine compiles) and
# assimp 5.2's glTF2 import.
target_link_libraries(bench_io_gltf PRIVATE ${BRIM_ASSIMP_LIB} ${BRIM_TINYGLTF_LIBRARY})
target_include_directories(bench_io_gltf SYSTEM PRIVATE ${PROJECT_BINARY_DIR}/gltf_include)

# io_fbx: assimp 5.2 (libassimp-dev, bench-peers group) on the same files.
target_link_libraries(bench_io_fbx PRIVATE ${BRIM_ASSIMP_LIB})

# uv_pack: the edge-topology peers for the working mesh build (OpenMesh's
# core library and CGAL's Surface_mesh, as for geometry_edge_topology).
target_link_libraries(bench_uv_pack PRIVATE OpenMeshCore CGAL::CGAL)

# remesh_isotropic_build: OpenMesh's TriMesh (libopenmesh-dev) and CGAL's
# Surface_mesh with its vertex normals (libcgal-dev, header-only here).
target_link_libraries(bench_remesh_isotropic_build PRIVATE OpenMeshCore CGAL::CGAL)

# remesh_collapse: meshoptimizer's simplifier (linked by the engine), CGAL's
# edge collapse with its plane-quadric policies (header-only here; they
# solve with Eigen, libeigen3-dev) and OpenMesh's decimater (libopenmesh-dev,
# core and tools).
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
target_link_libraries(bench_remesh_collapse PRIVATE CGAL::CGAL Eigen3::Eigen OpenMeshCore OpenMeshTools)

# remesh_shapes: the same three peers as remesh_collapse, the decimater with
# its normal-flipping module too, on a machined part and a UV sphere.
target_link_libraries(bench_remesh_shapes PRIVATE CGAL::CGAL Eigen3::Eigen OpenMeshCore OpenMeshTools)

# uv_solver: Eigen's SimplicialLLT (libeigen3-dev) and CHOLMOD's supernodal
# factor (libsuitesparse-dev, bench-peers group; its side is left out when
# the library is missing) beside the UV sparse solver, and CGAL's
# least-squares conformal map beside the chart solve. The generators come
# from the test tree.
find_library(BRIM_CHOLMOD_LIB NAMES cholmod)
target_include_directories(bench_uv_solver SYSTEM PRIVATE /usr/include/eigen3)
target_include_directories(bench_uv_solver PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_uv_solver PRIVATE CGAL::CGAL)
target_compile_definitions(bench_uv_solver PRIVATE CGAL_EIGEN3_ENABLED=1)
if(BRIM_CHOLMOD_LIB)
  target_link_libraries(bench_uv_solver PRIVATE ${BRIM_CHOLMOD_LIB})
  target_compile_definitions(bench_uv_solver PRIVATE BRIM_BENCH_CHOLMOD=1)
endif()

# remesh_isotropic: CGAL's isotropic_remeshing with detect_sharp_edges
# (libcgal-dev, header-only here) on the same inputs.
target_link_libraries(bench_remesh_isotropic PRIVATE CGAL::CGAL)

# remesh_engine: the same peers as remesh_collapse (meshoptimizer's
# simplifier and CGAL's edge collapse), and CGAL's self-intersection count.
target_link_libraries(bench_remesh_engine PRIVATE CGAL::CGAL Eigen3::Eigen)

# remesh_sdf: Eigen's SelfAdjointEigenSolver (libeigen3-dev, header-only)
# for the cell vertex fit; OpenVDB's level set and mesher (libopenvdb-dev,
# bench-peers group) on oneTBB.
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(TBB REQUIRED)
find_library(BRIM_OPENVDB_LIB openvdb REQUIRED)

# CGAL (libcgal-dev) measures Hausdorff distances of ours and Blender's
# voxel remesh (bench/remesh_sdf_peers.sh).
target_link_libraries(bench_remesh_sdf PRIVATE Eigen3::Eigen ${BRIM_OPENVDB_LIB} TBB::tbb CGAL::CGAL)

# cut_planar: CGAL's Polygon_mesh_processing::clip (libcgal-dev, header-only
# here). Blender's bisect_plane + holes_fill runs from bench/cut_peers.sh planar.
target_link_libraries(bench_cut_planar PRIVATE CGAL::CGAL)

# cut_slice: the same plane clip, one plane and the multi-plane set in turn.
target_link_libraries(bench_cut_slice PRIVATE CGAL::CGAL)

# cut_fracture_base: CGAL's 2D constrained Delaunay triangulation and 3D
# regular triangulation (libcgal-dev, EPICK).
target_link_libraries(bench_cut_fracture_base PRIVATE CGAL::CGAL)

# quad_prepare: CGAL's polygon soup repair, orientation and Surface_mesh
# build (libcgal-dev, header-only here) and OpenMesh's TriMesh
# (libopenmesh-dev).
find_package(OpenMesh CONFIG REQUIRED)
target_link_libraries(bench_quad_prepare PRIVATE CGAL::CGAL OpenMeshCore)

# meshops_carve2_clean: CGAL's polygon soup repair, orientation, soup to
# Surface_mesh and non-manifold vertex split (libcgal-dev, header-only
# here), and meshoptimizer's vertex remap (libmeshoptimizer-dev).
target_link_libraries(bench_meshops_carve2_clean PRIVATE CGAL::CGAL meshoptimizer::meshoptimizer)

# meshops_carve2_field: Boost Graph's dijkstra_shortest_paths (libboost-dev,
# header-only, nothing to link). Blender's bmesh.ops.bevel runs from
# bench/meshops_carve2_field_peers.sh through bench/bevel_peer_blender.py.
# cut_fracture: CGAL's Polygon_mesh_processing::clip by each cell's planes
# (libcgal-dev, EPICK). Blender's Cell Fracture runs from
# bench/cut_fracture_peer_blender.py.
target_link_libraries(bench_cut_fracture PRIVATE CGAL::CGAL)

# fitting_decompose: qhull's reentrant library for the hull. fitting_segment:
# CGAL's shape diameter and segmentation (header-only here).
target_link_libraries(bench_fitting_decompose PRIVATE ${BRIM_QHULL_R_LIB})
target_link_libraries(bench_fitting_segment PRIVATE CGAL::CGAL)

# usd_import_asset: tinyusdz's wasm package in node loads the same crate and
# reads every mesh (npm install tinyusdz; BRIM_TINYUSDZ_MODULES names its
# node_modules).
target_include_directories(bench_usd_import_asset PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(bench_usd_import_asset PRIVATE BRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# io_export: assimp 5.2's "stlb" exporter (libassimp-dev, bench-peers group).
target_link_libraries(bench_io_export PRIVATE ${BRIM_ASSIMP_LIB})

# opacity_trace: OpenCV 4.6 (libopencv-dev) traces the same mask; the
# contour side's peer is scikit-image (python3-skimage) in Debian's python3,
# run as bench/opacity_trace_peer.py.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
target_include_directories(bench_opacity_trace PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(bench_opacity_trace PRIVATE ${OpenCV_LIBS})
target_compile_definitions(bench_opacity_trace PRIVATE BRIM_BENCH_DIR="${CMAKE_CURRENT_SOURCE_DIR}")

# io_export_writers: assimp 5.2's "glb2", "obj" and "plyb" exporters
# (libassimp-dev, bench-peers group) and the glTF library's writer
# (libtinygltf-dev, the source the engine compiles).
target_link_libraries(bench_io_export_writers PRIVATE ${BRIM_ASSIMP_LIB} ${BRIM_TINYGLTF_LIBRARY})
target_include_directories(bench_io_export_writers SYSTEM PRIVATE ${PROJECT_BINARY_DIR}/gltf_include)

# meshops_carve_walk: CGAL's Polygon_mesh_slicer (libcgal-dev, header-only here).
target_link_libraries(bench_meshops_carve_walk PRIVATE CGAL::CGAL)

# quad_remesh: CGAL's isotropic_remeshing and approximate_Hausdorff_distance
# (libcgal-dev, header-only here) beside the quad remesh.
target_link_libraries(bench_quad_remesh PRIVATE CGAL::CGAL)
# quad_legacy_path: CGAL's approximate_Hausdorff_distance (libcgal-dev,
# header-only here) measures both quad paths' results.
target_link_libraries(bench_quad_legacy_path PRIVATE CGAL::CGAL)

# io_export_fbx_usd: assimp 5.2's "fbx" exporter (libassimp-dev, bench-peers group).
target_link_libraries(bench_io_export_fbx_usd PRIVATE ${BRIM_ASSIMP_LIB})

# io_export_rig: assimp 5.2's "glb2" and "fbx" exporters with bones, anim
# meshes and an animation (libassimp-dev, bench-peers group).
target_link_libraries(bench_io_export_rig PRIVATE ${BRIM_ASSIMP_LIB})

# quad_simplify: meshoptimizer's simplifier (linked by the engine) and CGAL's
# edge collapse with its plane-quadric policies (header-only here, solving
# with Eigen) beside the quad remesher's own simplifier.
target_link_libraries(bench_quad_simplify PRIVATE CGAL::CGAL Eigen3::Eigen)

# opacity_cards: CGAL's Constrained_Delaunay_triangulation_2 (libcgal-dev,
# header-only here) beside the region triangulation kernel.
target_link_libraries(bench_opacity_cards PRIVATE CGAL::CGAL)

# quad_legacy_fields: OpenMesh's core library (libopenmesh-dev) builds its
# half-edge mesh and normals beside the field-aligned remesher's tables;
# Eigen (header-only) holds the remesher's matrices.
target_link_libraries(bench_quad_legacy_fields PRIVATE OpenMeshCore)
target_include_directories(bench_quad_legacy_fields SYSTEM PRIVATE ${BRIM_EIGEN_DIR})

# cables_collide_sway: FCL's broadphase tree and capsule distances
# (libfcl-dev) beside the collide pass's grid and contact search.
find_package(fcl REQUIRED)
target_link_libraries(bench_cables_collide_sway PRIVATE fcl)

# cables_presets: FCL's broadphase tree and sphere-capsule distances
# (libfcl-dev) beside the ends grid's overlap depth.
target_link_libraries(bench_cables_presets PRIVATE fcl)

# io_load_save_peers: assimp 5.2's ReadFile and Exporter (libassimp-dev) and
# Open3D 0.16's ReadTriangleMesh and WriteTriangleMesh (libopen3d-dev), with
# OpenMP and oneTBB to hold Open3D's workers at one.
find_package(Open3D REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
find_package(TBB REQUIRED)
target_link_libraries(bench_io_load_save_peers PRIVATE ${BRIM_ASSIMP_LIB} Open3D::Open3D OpenMP::OpenMP_CXX TBB::tbb)
