// Private to modules/cb/records and the layers above it: the steps on the
// membership lists of a partitioning that the library's own moves of many
// vectors take.
#ifndef TALIVO_CB_RECORDS_LISTS_H
#define TALIVO_CB_RECORDS_LISTS_H

#include <talivo/cb.h>

namespace talivo::detail {

// ---- Membership lists without walks ----

// The predecessor of every vector in its partition's list (-1 for the head
// and for vectors in no partition), from a counted allocation the caller
// releases.  With it a vector leaves its list at once instead of after a
// walk from the head, which repays for operations that move many vectors.
// With `only` set to a partition, the predecessors are right for its members
// alone, which is all an operation that moves only them needs.
int* BuildPredecessors(const PARTITIONING& partitioning, int only = -1);

// Moves every vector v from its partition (Map[v]) to target[v], with the
// record that moving them one by one in index order would leave: the totals'
// changes are taken on threads, the lists rebuilt in one pass.  For the
// library's own moves of a whole training set.  `target` may be the record's
// Next when every vector is in no partition: each target is read before Next
// is written at its index.
void MoveVectors(const CODEBOOK& trainingSet, PARTITIONING& partitioning, const int* target);

// CreateNewPartitioning with every vector in no partition (Map -1), for
// callers that put every vector into its partition next.
void CreatePartitioningOfNone(PARTITIONING& partitioning, const CODEBOOK& trainingSet, int n);

// ChangePartition without its checks, for the library's own moves of many
// vectors, whose records were checked once by the operation.
void MoveVector(const CODEBOOK& trainingSet, PARTITIONING& partitioning, int target, int v);

// ChangePartition, with the same effect on the record, that keeps
// `previous` up to date.
void ChangePartition(const CODEBOOK& trainingSet, PARTITIONING& partitioning, int target, int v,
                     int* previous);

}  // namespace talivo::detail

#endif  // TALIVO_CB_RECORDS_LISTS_H
