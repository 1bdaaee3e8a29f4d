set(KF_TEST_LIBS kf_doorcfg kf_fields)
