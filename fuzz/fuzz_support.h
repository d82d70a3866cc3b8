// Shared pieces of the fuzz targets.
//
// Every target exposes its work as FuzzOneInput and a FuzzSetUp that runs
// once per process; fuzz_main.cpp holds the one main for all of them, so
// that the same sources build both into a fuzzer (one process per input,
// started by the fuzzer's fork server) and into a replay program that the
// tests run on the committed inputs.  The library ends the process on every
// error it reports; that is an ordinary outcome here.  A target only aborts
// when it sees something that no input may cause: a record that breaks its
// own invariants, a round trip that changes the data, or a counted block
// that was not released.
#ifndef TALIVO_FUZZ_FUZZ_SUPPORT_H
#define TALIVO_FUZZ_FUZZ_SUPPORT_H

#include <talivo/cb.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Provided by each target.
void FuzzSetUp();
int FuzzOneInput(const std::uint8_t* data, std::size_t size);

namespace talivo::fuzz {

// The directory the target works in: $TALIVO_FUZZ_WORKDIR when set, else a
// fresh temporary directory that is removed when the process ends.
const std::string& WorkDir();

// WorkDir() / name.
std::string InWorkDir(std::string_view name);

// Removes everything inside the work directory, so that an input starts
// from an empty directory whatever an earlier, interrupted run left behind.
void ClearWorkDir();

void WriteFileBytes(const std::string& path, std::string_view bytes);
bool FileExists(const std::string& path);
std::string ReadFileBytes(const std::string& path);

// Stops the process with a report on standard error: something happened
// that no input may cause.
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Fails unless every counted block obtained since the last MarkBalance is
// released again.
void MarkBalance();
void CheckBalance(const char* where);

// The training set that the partitioning and program targets work against:
// three vectors of dimension 2 x 1, the first and the last named.
std::string SmallTrainingSetBytes();

// The small training set, read once per process (from a file in the work
// directory) by the targets that read partitionings against it.
const CODEBOOK& SmallTrainingSet();

}  // namespace talivo::fuzz

#endif  // TALIVO_FUZZ_FUZZ_SUPPORT_H
