set(KF_TEST_LIBS kf_doorstart kf_console kf_runtime kf_bbsfiles kf_display kf_platform)
