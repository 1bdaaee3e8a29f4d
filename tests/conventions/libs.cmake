# Runs the programs and tools only.
set(KF_TEST_LIBS kf_platform)
