set(KF_TEST_LIBS kf_runtime kf_bbsfiles)
