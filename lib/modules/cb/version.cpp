/*
 * Ties file types to the words that open a version line: the same three words serve for
 * recognizing a text and for writing one.
 */
#include <cstdio>
#include <cstring>

#include "memctrl/memctrl.h"
#include "modules/cb/cb.h"
#include "modules/cb/internal.h"

namespace talivo {

namespace {

bool StartsWith(const char* text, const char* word) {
  return std::strncmp(text, word, std::strlen(word)) == 0;
}

}  // namespace

int RecognizeVersionstr(const char* text) {
  // Only the leading word counts; whatever follows, the version number included, is not checked.
  if (StartsWith(text, kCodebookWord)) return kFileTypeCodebook;
  if (StartsWith(text, kTrainingSetWord)) return kFileTypeTrainingSet;
  if (StartsWith(text, kPartitioningWord)) return kFileTypePartitioning;
  return kFileTypeNone;
}

namespace detail {

void SetVersionLine(char (&field)[kTextFieldSize], int type) {
  const char* word = type == kFileTypeTrainingSet ? kTrainingSetWord
                     : type == kFileTypeCodebook  ? kCodebookWord
                                                  : kPartitioningWord;
  // The field is an array reference, so sizeof is its full size; a longer line is cut but still
  // terminated.
  std::snprintf(field, sizeof field, "%s %s", word, kVersionNumber);
}

}  // namespace detail

}  // namespace talivo
