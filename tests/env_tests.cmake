# Tests of switches read once per process, each in a process of its own.
# brim_env_test(<ctest name> <binary> <gtest filter> VAR=value ...)
