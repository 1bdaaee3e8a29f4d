# Reads the document and the field tables in the headers, and compiles
# snippets with the build's compiler; links nothing of the product.
set(KF_TEST_LIBS)
