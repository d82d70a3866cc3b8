#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <cstdio>
#include <cstring>

#include "cb/internal.h"

namespace talivo {

namespace {

bool StartsWith(const char* text, const char* word) {
  return std::strncmp(text, word, std::strlen(word)) == 0;
}

}  // namespace

int RecognizeVersionstr(const char* text) {
  if (StartsWith(text, kCodebookWord)) return kFileTypeCodebook;
  if (StartsWith(text, kTrainingSetWord)) return kFileTypeTrainingSet;
  if (StartsWith(text, kPartitioningWord)) return kFileTypePartitioning;
  return kFileTypeNone;
}

void SetVerString(char* buffer, int type) {
  const char* word = type == kFileTypeTrainingSet    ? kTrainingSetWord
                     : type == kFileTypeCodebook     ? kCodebookWord
                     : type == kFileTypePartitioning ? kPartitioningWord
                                                     : nullptr;
  if (word == nullptr) ErrorExit("ERROR: Unknown file type (SetVersionString)\n");
  // "VQ TRAINING SET 2.0", the longest line, and its terminator take 20 bytes.
  std::snprintf(buffer, 20, "%s %s", word, kVersionNumber);
}

}  // namespace talivo
