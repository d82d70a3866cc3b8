// The processes of a run as the programs see them: alone (a plain start, or
// a build without MPI) the first and only one.
#ifndef TALIVO_PROGRAMS_CLUSTER_PROCESSES_H
#define TALIVO_PROGRAMS_CLUSTER_PROCESSES_H

#include <talivo/cb.h>

namespace talivo::cluster {

// Whether this process is the one that reports and writes whole files.
bool FirstProcess();

// The entries of all processes' shares together.  Every process calls it at
// the same point.
int WholeCount(const CODEBOOK& share);

// While one lives, the errors the program reports are met by every process
// alike (its command line, the files that each process reads whole): only
// the first process reports them.
class AlikeErrors {
 public:
  AlikeErrors() noexcept;
  ~AlikeErrors();
  AlikeErrors(const AlikeErrors&) = delete;
  AlikeErrors& operator=(const AlikeErrors&) = delete;

 private:
  bool outer_;
};

bool ErrorsAlike();

}  // namespace talivo::cluster

#endif  // TALIVO_PROGRAMS_CLUSTER_PROCESSES_H
