# The preview's pictures are decoded with libpng, not with anything of the
# product.
find_package(PNG REQUIRED)
set(KF_TEST_LIBS kf_door kf_doorcfg PNG::PNG)
