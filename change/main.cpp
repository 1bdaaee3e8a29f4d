// KFCHANGE, the converter of an earlier KERFAL.CFG layout. Runs in the
// door's directory, without a caller and without a door start-up.
#include "change/kfchange.h"

int main() { return kf::KfChangeProgram(); }
