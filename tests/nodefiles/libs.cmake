set(KF_TEST_LIBS kf_bbsfiles kf_runtime kf_platform)
