// Private to modules/cb: the guard that every public operation of the cb
// module starts with.
#ifndef TALIVO_CB_BOUNDARY_H
#define TALIVO_CB_BOUNDARY_H

#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <exception>

namespace talivo::detail {

// The boundary of a public operation, its first statement.  When an error
// handler throws, the counted blocks the operation allocated and did not
// release are released, the files it opened are closed (unfinished outputs
// removed), and the records it was to create own nothing (they can be freed
// or created again).  Records it only changes are changed after the last
// point where it can fail, so they are left as they were.
class Boundary {
 public:
  Boundary() noexcept = default;
  explicit Boundary(CODEBOOK& created) noexcept : codebook_(&created) {}
  explicit Boundary(PARTITIONING& created) noexcept : partitioning_(&created) {}
  Boundary(CODEBOOK& codebook, PARTITIONING& partitioning) noexcept
      : codebook_(&codebook), partitioning_(&partitioning) {}
  ~Boundary() {
    if (std::uncaught_exceptions() <= exceptions_) return;
    if (codebook_ != nullptr) {
      codebook_->Book = nullptr;
      codebook_->CodebookSize = 0;
      codebook_->AllocatedSize = 0;
    }
    if (partitioning_ != nullptr) {
      PARTITIONING& p = *partitioning_;
      p.Map = p.First = p.Next = p.PartitionSize = nullptr;
      p.CC = nullptr;
      p.PartitionCount = p.TSsize = p.AllocatedPartitions = 0;
    }
  }
  Boundary(const Boundary&) = delete;
  Boundary& operator=(const Boundary&) = delete;

 private:
  AllocationScope blocks_;
  FileScope files_;
  CODEBOOK* codebook_ = nullptr;
  PARTITIONING* partitioning_ = nullptr;
  int exceptions_ = std::uncaught_exceptions();
};

}  // namespace talivo::detail

#endif  // TALIVO_CB_BOUNDARY_H
