// The start of the programs in a build without MPI.
#include "cluster/run.h"

namespace talivo::cluster {

int RunProgram(int argc, char** argv, int (*program)(int argc, char** argv)) {
  return program(argc, argv);
}

}  // namespace talivo::cluster
