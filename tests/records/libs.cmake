# Reads the document and the field tables in the headers, and compiles
# snippets with the build's compiler; links only the KERFAL.CFG layout and
# the questionnaire's table (doorcfg), whose tables the document shows.
set(KF_TEST_LIBS kf_doorcfg)
