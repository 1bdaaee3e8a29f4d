# Runs the built programs and tmux; links nothing of the product.
set(KF_TEST_LIBS)
