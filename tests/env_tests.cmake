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

# ---- boolean loop layer (scheduler report at exit; any value, empty included, switches it on)
brim_env_test(foundation.sched_prof_empty foundation_tests SchedProfile.* GB_SCHED_PROF=)
