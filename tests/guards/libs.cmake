set(KF_TEST_LIBS kf_runtime kf_bbsfiles kf_platform)
