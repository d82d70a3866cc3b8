// The start of talivo and talivo-train.  In the MPI build, a process that a
// launcher (mpirun, srun) started joins the run of its processes; every
// other start, and every start of a build without MPI, runs the program
// alone, as if there were no MPI.
#ifndef TALIVO_PROGRAMS_CLUSTER_RUN_H
#define TALIVO_PROGRAMS_CLUSTER_RUN_H

namespace talivo::cluster {

// Runs `program` and returns its status.
int RunProgram(int argc, char** argv, int (*program)(int argc, char** argv));

}  // namespace talivo::cluster

#endif  // TALIVO_PROGRAMS_CLUSTER_RUN_H
