// Vectors and partitionings in the formats of other tools: text (one vector
// per line), NumPy .npy arrays, the .bvecs and .ivecs files of the embedding
// benchmarks, and partitionings as labels (one integer per vector).
//
// The readers fill a training set (dimension D x 1, frequency 1, no names
// unless the text format gives them) and read the input in pieces through a
// fixed buffer: memory is the records of the result and that buffer.  Every
// bad input ends the process with an "ERROR" line that names the file and
// the place (line and field, vector or element), as the rest of the library
// does, or goes to the caller's error handler (<talivo/memctrl.h>); when the
// handler throws, a reader leaves the record it was to fill owning nothing,
// a writer leaves no output and no temporary file, and every block and file
// of the call is released.  The writers go through OpenFile, so an output is
// replaced only with `overwrite` 1 and never left half written.
#ifndef TALIVO_FOREIGN_H
#define TALIVO_FOREIGN_H

#include <talivo/cb.h>

#include <string>

namespace talivo {

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------
//
// One vector per line; fields separated by any run of blanks, tabs, commas or
// semicolons; lines that are empty (or blank) or whose first character after
// any blanks is '#' are skipped.  Every vector line has the number of fields of the first.
// Fields are decimal integers with an optional sign, within the signed 32-bit
// range.  A first line "# text" of the file holds the set's description, and
// a later comment line "# blocks XxY" the block shape (written for blocks of
// more than one row, after a description line, "#" alone when there is none).
struct TEXTFORMAT {
  bool NameColumn = false;       // the first field is the vector's name (no separators in it)
  bool FrequencyColumn = false;  // the last field is the vector's frequency
  bool HeaderLine = false;       // reading: a first vector line without any number is skipped;
                                 // writing: a line of field names comes first
  char Separator = ' ';          // between the fields a writer puts
  int DecimalPlaces = -1;        // reading: see kMostDecimalPlaces
};

// Float input quantized on purpose.  A reader given decimal places n from 0
// to kMostDecimalPlaces takes every element as a number (text: any form
// std::from_chars reads as a double; .npy: any element type), multiplies it
// by 10^n in double precision and rounds half away from zero: the same
// integers for the same input on every machine.  A value that is not finite,
// or whose result leaves the signed 32-bit range, is refused with its place.
// -1 (the default) takes integral values only.  Frequencies stay integers.
inline constexpr int kMostDecimalPlaces = 9;

// The format a file's extension implies: the separator "," for .csv, a tab
// for .tsv, a blank otherwise; HeaderLine set (a reader skips a first line
// of field names).
TEXTFORMAT TextFormatOfName(const std::string& name);

// Fills a record that owns nothing with the vectors of the file.
void ReadTextVectors(const std::string& name, CODEBOOK& set, const TEXTFORMAT& format);

// Writes the set, one vector per line, a "# description" line first when the
// set has a description; names (empty as "-") and frequencies as the format
// says.  The header line names the fields "name", "x1" .. "xD", "freq".
void WriteTextVectors(const std::string& name, const CODEBOOK& set, const TEXTFORMAT& format,
                      int overwrite);

// ---------------------------------------------------------------------------
// NumPy .npy
// ---------------------------------------------------------------------------
//
// Versions 1.0, 2.0 and 3.0; C or Fortran order; every integer type (i1 to
// i8, u1 to u8) in either byte order, and f4 or f8 arrays whose values are
// all integral.  Shape (N,) gives N vectors of dimension 1, (N, D) N vectors
// of dimension D x 1, (N, Y, X) N blocks of X x Y.  A value outside the
// signed 32-bit range, or not integral (without decimal places), is refused
// with its index.

// Element types a writer can be asked for; kNpySmallest picks the smallest
// that holds every value (unsigned when no value is negative).
enum NPYTYPE : int {
  kNpySmallest,
  kNpyInt8,
  kNpyUint8,
  kNpyInt16,
  kNpyUint16,
  kNpyInt32,
  kNpyUint32,
  kNpyInt64,
  kNpyUint64,
};

void ReadNpyVectors(const std::string& name, CODEBOOK& set, int decimalPlaces = -1);

// Writes a version 1.0 file, little-endian, C order, of shape (N, D), or
// (N, Y, X) when the set's BlockSizeY is above 1.  A value that the type
// asked for cannot hold ends the process before the file is opened.
void WriteNpyVectors(const std::string& name, const CODEBOOK& set, NPYTYPE type, int overwrite);

// Writes the values (one per training vector) as a one-dimensional array.
void WriteNpyValues(const std::string& name, const int* values, int count, NPYTYPE type,
                    int overwrite);

// ---------------------------------------------------------------------------
// .bvecs and .ivecs
// ---------------------------------------------------------------------------
//
// Each vector: its dimension in 4 bytes, little-endian, then its elements:
// 1 byte unsigned each (.bvecs) or 4 bytes little-endian signed (.ivecs).
// Every vector of a file has the dimension of the first.

// `elementBytes` 1 reads .bvecs, 4 .ivecs.
void ReadVecsVectors(const std::string& name, CODEBOOK& set, int elementBytes);
// A .bvecs output refuses elements outside 0 to 255 before the file is opened.
void WriteVecsVectors(const std::string& name, const CODEBOOK& set, int elementBytes,
                      int overwrite);

// ---------------------------------------------------------------------------
// Labels
// ---------------------------------------------------------------------------
//
// A partitioning as one label per training vector, in training-set order:
// the partition number counted from `base` (0 or 1).  Text files hold one
// integer per line (with the skipping rules of the text format); .npy files
// a one-dimensional array (or one column).

// Creates the partitioning of the training set from the labels of the file
// (text or .npy by its extension): as many partitions as the largest label
// asks for.  A file of another length than the training set, or a label
// below the base, ends the process.
void ReadLabels(const std::string& name, PARTITIONING& partitioning, const CODEBOOK& trainingSet,
                int base);

// Writes the label of every training vector (a vector in no partition gets
// base - 1): text, one per line, or .npy by the file's extension.
void WriteLabels(const std::string& name, const PARTITIONING& partitioning, int base, NPYTYPE type,
                 int overwrite);

// ---------------------------------------------------------------------------
// Shared rules
// ---------------------------------------------------------------------------

// The smallest BytesPerElement of 1 to 4 that holds every element of the set:
// widths 1 to 3 unsigned, 4 signed (any negative element needs 4).
int SmallestElementWidth(const CODEBOOK& set);

// 1 when the name's extension (after the last "." of its last path
// component) is `extension`, letters compared without case, else 0.
int HasExtension(const std::string& name, const char* extension);

}  // namespace talivo

#endif  // TALIVO_FOREIGN_H
