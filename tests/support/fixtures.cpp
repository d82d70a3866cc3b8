/*
 * Builds training sets, codebooks and partitionings through the library's own calls, reads parts
 * of them back as standard vectors, and checks a partitioning against its training set. A codebook
 * is made as a training set whose version line is then replaced; a partitioning is created first
 * and its vectors are moved afterwards, one at a time. The check walks the member lists,
 * recomputes the totals from the training set and compares them with the stored values and with
 * Map.
 */
#include "support/fixtures.h"

#include <cstdio>
#include <sstream>

namespace talivo::testing {

CODEBOOK MakeTrainingSet(int blockSizeX, int blockSizeY, const std::vector<Entry>& entries) {
  CODEBOOK set;
  CreateNewTrainingSet(set, static_cast<int>(entries.size()), blockSizeX, blockSizeY, 1, 0, 0, 0,
                       "");
  const int dimension = blockSizeX * blockSizeY;
  int total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    BOOKNODE& node = set.Book[i];
    // The checked access throws std::out_of_range when an entry has fewer elements than the
    // dimension; surplus elements are ignored.
    for (int k = 0; k < dimension; ++k) node.Vector[k] = entries[i].vector.at(k);
    node.Freq = entries[i].freq;
    if (entries[i].name != nullptr) ChangeVectorName(node, entries[i].name);
    total += entries[i].freq;
  }
  set.TotalFreq = total;
  return set;
}

CODEBOOK MakeCodebook(int blockSizeX, int blockSizeY, const std::vector<Entry>& entries) {
  CODEBOOK set = MakeTrainingSet(blockSizeX, blockSizeY, entries);
  SetText(set.Versionstr, "VQ CODEBOOK 2.0");
  return set;
}

PARTITIONING MakePartitioning(const CODEBOOK& trainingSet, int n, const std::vector<int>& map) {
  PARTITIONING partitioning;
  CreateNewPartitioning(partitioning, trainingSet, n);
  // Entries of 0 are skipped, which relies on a new partitioning starting with its vectors in
  // partition 0. Vectors beyond the end of a short map stay where they were created.
  for (std::size_t i = 0; i < map.size(); ++i)
    if (map[i] != 0) ChangePartition(trainingSet, partitioning, map[i], static_cast<int>(i));
  return partitioning;
}

void SetText(char (&field)[kTextFieldSize], const char* text) {
  // Text too long for the field is cut so that the terminating zero still fits.
  std::snprintf(field, sizeof field, "%s", text);
}

std::vector<int> Elements(const BOOKNODE& node, int dimension) {
  return std::vector<int>(node.Vector, node.Vector + dimension);
}

std::vector<int> MapOf(const PARTITIONING& partitioning) {
  return std::vector<int>(partitioning.Map, partitioning.Map + partitioning.TSsize);
}

std::vector<int> Members(const PARTITIONING& partitioning, int p) {
  std::vector<int> members;
  for (int v = partitioning.First[p]; v != -1; v = partitioning.Next[v]) {
    members.push_back(v);
    // A list without repeats has at most TSsize members, so one more proves a cycle. With TSsize 3
    // and links 0 -> 1 -> 0, the walk stops at 0, 1, 0, 1; the caller recognizes the cycle by that
    // excess length.
    if (members.size() > static_cast<std::size_t>(partitioning.TSsize)) break;  // a cycle
  }
  return members;
}

std::vector<std::int64_t> Sums(const PARTITIONING& partitioning, int p) {
  return std::vector<std::int64_t>(partitioning.CC[p].Sum,
                                   partitioning.CC[p].Sum + partitioning.Dimension);
}

// Takes the lists as the reference and measures the other views against them. Structural damage
// (wrong sizes, a cycle, a vector listed twice) returns at once because the later comparisons
// build on sound lists; differing values are gathered into one message instead.
std::string CheckInvariants(const CODEBOOK& trainingSet, const PARTITIONING& partitioning) {
  std::ostringstream problem;
  if (partitioning.TSsize != trainingSet.CodebookSize) return "TSsize differs from CodebookSize";
  if (partitioning.PartitionCount < 0 ||
      partitioning.PartitionCount > partitioning.AllocatedPartitions)
    return "PartitionCount outside 0 .. AllocatedPartitions";
  // The partition whose list holds each vector, or -1 while none does. It exposes vectors on two
  // lists here and is compared with Map at the end.
  std::vector<int> listed(partitioning.TSsize, -1);
  for (int p = 0; p < partitioning.PartitionCount; ++p) {
    const std::vector<int> members = Members(partitioning, p);
    if (members.size() > static_cast<std::size_t>(partitioning.TSsize))
      return "list of partition " + std::to_string(p) + " has a cycle";
    // Totals wrap in two's complement, as the record's own do.
    std::vector<std::uint64_t> wrapped(partitioning.Dimension, 0);
    std::uint32_t wrappedFreq = 0;
    for (int v : members) {
      if (listed[v] != -1) return "vector " + std::to_string(v) + " is on two lists";
      listed[v] = p;
      const BOOKNODE& node = trainingSet.Book[v];
      // Freq is widened before the multiplication so that the product is formed in 64 bits; the
      // unsigned additions may then wrap without undefined behavior.
      for (int j = 0; j < partitioning.Dimension; ++j)
        wrapped[j] +=
            static_cast<std::uint64_t>(static_cast<std::int64_t>(node.Freq) * node.Vector[j]);
      wrappedFreq += static_cast<std::uint32_t>(node.Freq);
    }
    const std::vector<std::int64_t> sums(wrapped.begin(), wrapped.end());
    const int freq = static_cast<int>(wrappedFreq);
    if (partitioning.PartitionSize[p] != static_cast<int>(members.size()))
      problem << "PartitionSize[" << p << "] is " << partitioning.PartitionSize[p] << ", list has "
              << members.size() << "; ";
    if (partitioning.CC[p].Freq != freq)
      problem << "CC[" << p << "].Freq is " << partitioning.CC[p].Freq << ", members give " << freq
              << "; ";
    if (Sums(partitioning, p) != sums) problem << "CC[" << p << "].Sum differs from members; ";
  }
  for (int v = 0; v < partitioning.TSsize; ++v) {
    // Catches both directions: a vector that Map places but no list holds, and one that is listed
    // but mapped elsewhere.
    if (partitioning.Map[v] != listed[v])
      problem << "Map[" << v << "] is " << partitioning.Map[v] << ", lists give " << listed[v]
              << "; ";
    if (listed[v] == -1 && partitioning.Next[v] != -1)
      problem << "Next[" << v << "] of a vector in no partition is not -1; ";
  }
  return problem.str();
}

}  // namespace talivo::testing
