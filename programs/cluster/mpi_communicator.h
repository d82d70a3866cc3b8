// The communicator of the programs' MPI build: the processes of
// MPI_COMM_WORLD.
#ifndef TALIVO_PROGRAMS_CLUSTER_MPI_COMMUNICATOR_H
#define TALIVO_PROGRAMS_CLUSTER_MPI_COMMUNICATOR_H

#include <talivo/cluster.h>

namespace talivo::cluster {

// Over MPI_COMM_WORLD, which must be initialised.
COMMUNICATOR WorldCommunicator();

}  // namespace talivo::cluster

#endif  // TALIVO_PROGRAMS_CLUSTER_MPI_COMMUNICATOR_H
