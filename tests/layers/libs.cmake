# Reads the source tree and the built libraries and programs; links nothing
# of the product.
set(KF_TEST_LIBS)
