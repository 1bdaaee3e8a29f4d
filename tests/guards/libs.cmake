set(KF_TEST_LIBS kf_doorstart)
