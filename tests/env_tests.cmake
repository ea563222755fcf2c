# Tests of switches read once per process, each in a process of its own.
# brim_env_test(<ctest name> <binary> <gtest filter> VAR=value ...)

# ---- parallel (worker pool)
brim_env_test(runtime.parallel_spin_off runtime_tests ParallelSpinSwitch.*:ParallelLoop.*:ParallelReduce.* BRIM_PARALLEL_SPIN=0)

# ---- bvh (hierarchy build timing lines; any value switches them on)
brim_env_test(spatial.bvh_prof_lines spatial_tests BvhProfileLines.*:BvhProfile.* BVH_PROF=0)
