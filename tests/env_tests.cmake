# Tests of switches read once per process, each in a process of its own.
# brim_env_test(<ctest name> <binary> <gtest filter> VAR=value ...)

# ---- parallel (worker pool)
brim_env_test(runtime.parallel_spin_off runtime_tests ParallelSpinSwitch.*:ParallelLoop.*:ParallelReduce.* BRIM_PARALLEL_SPIN=0)

# ---- bvh (hierarchy build timing lines; any value switches them on)
brim_env_test(spatial.bvh_prof_lines spatial_tests BvhProfileLines.*:BvhProfile.* BVH_PROF=0)

# ---- mps (maximal Poisson-disk path of the surface sampler; legacy and rounds read once, log per call)
brim_env_test(spatial.mps_legacy_one spatial_tests MpsSamplerPath.*:MpsSamplerSwitch.* BRIM_NOISEPOINTS_LEGACY=1)
brim_env_test(spatial.mps_legacy_zero spatial_tests MpsSamplerPath.*:MpsSamplerSwitch.* BRIM_NOISEPOINTS_LEGACY=0)
brim_env_test(spatial.mps_rounds_two spatial_tests MpsSamplerPath.*:MpsSamplerSwitch.* BRIM_BN_MPS_ROUNDS=2)
brim_env_test(spatial.mps_rounds_five spatial_tests MpsSamplerSwitch.* BRIM_BN_MPS_ROUNDS=5)
brim_env_test(spatial.mps_log spatial_tests MpsSamplerSwitch.LogSwitchPrintsTheStatistics BRIM_BN_MPS_LOG=1)

# ---- bvh queries (layered-cast totals; any value switches them on)
brim_env_test(spatial.bvh_query_prof_lines spatial_tests BvhQueryProfLines.* BVH_PROF=1)

# ---- hull (capped hull fit mode; read once per process)
brim_env_test(spatial.hull_fit_affine spatial_tests HullFitMode.*:ConvexHullCapped.* BRIM_HULL_CAPPED_FIT=affine)
brim_env_test(spatial.hull_fit_inscribed spatial_tests HullFitMode.*:ConvexHullCapped.* BRIM_HULL_CAPPED_FIT=inscribed)
brim_env_test(spatial.hull_fit_other_value spatial_tests HullFitMode.* BRIM_HULL_CAPPED_FIT=Affine)

# ---- sampling pass (uniform sampling through darts and the block filter when the maximal path is off)
brim_env_test(spatial.sampler_pass_legacy spatial_tests *SamplerPass*:*SamplerGeometry* BRIM_NOISEPOINTS_LEGACY=1)
brim_env_test(spatial.sampler_pass_mps_rounds_two spatial_tests *SamplerPass*:*SamplerGeometry* BRIM_BN_MPS_ROUNDS=2)

# ---- fill holes (pipeline timing line; read once per process)
brim_env_test(meshops.gfh_profile meshops_tests FillHolesProfileSwitch.* BRIM_GFH_PROFILE=1)

# ---- exact boolean kernel (profile switches read once for laps, per run for the line; debug, trace, skip, cluster once).
# GBX_TEST_EXPECT names the variables the run must see; an empty value does not survive the ENVIRONMENT property,
# so those runs set it through cmake -E env (Linux only: how Wine hands on an empty value is not settled).
brim_env_test(foundation.gbx_prof_zero foundation_tests GbxOnceSwitches.*:GbxSwitches.* GB_PROF=0 GBX_TEST_EXPECT=GB_PROF)
brim_env_test(foundation.gbx_prof_long foundation_tests GbxOnceSwitches.* GB_PROF=12345678 GBX_TEST_EXPECT=GB_PROF)
brim_env_test(foundation.gbx_skip_pairs foundation_tests GbxOnceSwitches.* GBX_SKIP_PAIRS=1 GBX_TEST_EXPECT=GBX_SKIP_PAIRS)
brim_env_test(foundation.gbx_label_debug_cluster foundation_tests GbxOnceSwitches.* GBX_LABEL_DEBUG=0 GBX_CLUSTER=17
              GBX_TEST_EXPECT=GBX_LABEL_DEBUG,GBX_CLUSTER)
if(NOT WIN32)
  foreach(var IN ITEMS BRIM_GEOM_BOOL_PROFILE GBX_DEBUG GBX_TRACE_EXACT)
    string(TOLOWER ${var} lower)
    add_test(NAME foundation.${lower}_empty
             COMMAND ${CMAKE_COMMAND} -E env ${var}= GBX_TEST_EXPECT=${var} $<TARGET_FILE:foundation_tests>
                     --gtest_filter=GbxOnceSwitches.*:GbxTraceExact.*)
    set_tests_properties(foundation.${lower}_empty PROPERTIES TIMEOUT 300)
  endforeach()
endif()

# ---- optimise (mixed corner normals through the edge topology; read on every call)
brim_env_test(geometry.optimize_adjacency geometry_tests Optimize.*:SplitEngines.* BRIM_CORNER_NORMALS_ADJACENCY=1)

# ---- boolean loop layer (scheduler report at exit; any value, empty included, switches it on)
# The run also checks that the variable arrived, so a dropped empty value
# fails instead of passing as unset; Windows takes a non-empty value.
if(WIN32)
  brim_env_test(foundation.sched_prof_on foundation_tests SchedProfile.*:GbxOnceSwitches.RunSeesTheVariablesItSets
                GB_SCHED_PROF=1 GBX_TEST_EXPECT=GB_SCHED_PROF)
else()
  brim_env_test(foundation.sched_prof_empty foundation_tests SchedProfile.*:GbxOnceSwitches.RunSeesTheVariablesItSets
                GB_SCHED_PROF= GBX_TEST_EXPECT=GB_SCHED_PROF)
endif()

# ---- exact kernel pair stage (GBX_SKIP_PAIRS, read once: pairs counted, nothing classified)
brim_env_test(foundation.gbx_exact_prep_skip_pairs foundation_tests exact_prep_SkipPairs.* GBX_SKIP_PAIRS=1)

# ---- blend normals (walk and ring builder switches; read on every use). The block walk must match the
# serial one, and blends must hold whichever ring builder answers.
brim_env_test(meshops.blend_normals_serial_walk meshops_tests *blend_normals_* BRIM_BLEND_NORMALS_SERIAL_WALK=1)
brim_env_test(meshops.blend_normals_vertex_rings_adjacency meshops_tests *blend_normals_* BRIM_VERTEX_RINGS_ADJACENCY=1)
# The exact kernel's cluster dump: GBX_CLUSTER names the cluster whose
# triangulation is printed (read once).
brim_env_test(foundation.exact_arrangement_cluster_dump foundation_tests ExactArrangementClusterDump.* GBX_CLUSTER=1)

# ---- exact boolean: the kernel choice (read once; only "solid" and "manifold", case-sensitive, choose the
# solid kernel), the profile line (per run) and the arrangement dump (per run), each in its own process.
brim_env_test(foundation.boolean_exact_kernel_solid foundation_tests BooleanExactKernelEnv.*
              BRIM_GEOM_BOOL_KERNEL=solid BRIM_TEST_BOOLEAN=solid)
# ---- solid adapter: the export's fixture table on the solid kernel, chosen by the variable.
brim_env_test(foundation.solid_adapter_export foundation_tests *SolidAdapterExport*
              BRIM_GEOM_BOOL_KERNEL=solid BRIM_TEST_BOOLEAN=solid_export)
brim_env_test(foundation.boolean_exact_kernel_manifold foundation_tests BooleanExactKernelEnv.*
              BRIM_GEOM_BOOL_KERNEL=manifold BRIM_TEST_BOOLEAN=solid)
brim_env_test(foundation.boolean_exact_kernel_capital foundation_tests BooleanExactKernelEnv.*
              BRIM_GEOM_BOOL_KERNEL=Solid BRIM_TEST_BOOLEAN=exact)
brim_env_test(foundation.boolean_exact_kernel_unset foundation_tests BooleanExactKernelEnv.* BRIM_TEST_BOOLEAN=exact)
brim_env_test(foundation.boolean_exact_profile foundation_tests BooleanExactProfileEnv.* GB_PROF=1
              BRIM_TEST_BOOLEAN=profile)
brim_env_test(foundation.boolean_exact_dump foundation_tests BooleanExactDumpEnv.*
              GBX_DUMP=${CMAKE_CURRENT_BINARY_DIR}/boolean_exact_dump.txt BRIM_TEST_BOOLEAN=dump)
