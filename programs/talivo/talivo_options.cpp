// The conversion program's option table, its usage screen, and the forms of
// the listings, the option storage and the parser that work on that table.
#include <cstdio>

#include "talivo.h"

namespace talivo {

// Binds the general listings, option storage and parser to the conversion program's own table.
// Most functions here just pass ProgramOptions, or one record of Parameter, to the form that takes
// a table or an option. Parsing changes this shared table in place, so Value_ gives the user's
// choices only after ParseParameters has run; before that each Value is the 0 set here, even for Q
// with its default of 2.
OPTION Parameter[OPTIONCOUNT + 2] = {
    kBlankOption,
    {"Quiet level", 'Q', 1, kOptionInteger, 0, 0, 99, 2, 0, {}, 0},
    {"Overwrite existing file", 'O', 0, kOptionYesNo, 0, 0, 1, 0, 0, {}, 0},
    kBlankOption,
};

std::span<OPTION> ProgramOptions() { return std::span<OPTION>(Parameter + 1, OPTIONCOUNT); }

// The accessors take record numbers, where 0 and OPTIONCOUNT + 1 reach the blank records; an index
// into ProgramOptions is one lower.
const char* Document_(int i) { return Parameter[i].Document; }
int Key_(int i) { return Parameter[i].Key; }
int Number_(int i) { return Parameter[i].Number; }
int Type_(int i) { return Parameter[i].Type; }
int Value_(int i) { return Parameter[i].Value; }
void SetValue_(int i, int value) { Parameter[i].Value = value; }
int Min_(int i) { return Parameter[i].Min; }
int Max_(int i) { return Parameter[i].Max; }
int Default_(int i) { return Parameter[i].Default; }
int SaveToFile_(int i) { return Parameter[i].SaveToFile; }
const char* NameOfValue_(int i, int k) { return Parameter[i].NameOfValue[k]; }
int ShallWePrint_(int i) { return Parameter[i].ShallWePrint; }

void PrintInfo() {
  std::printf("\n%s %s %s\n", kProgramName, kProgramVersion, kProgramDate);
  std::printf("This program converts codebooks to partitionings and vice versa.\n");
  std::printf("Usage: %s [%coption] trainingset codebook     [partitioning]    or\n", kProgramName,
              kOptionCharacter);
  std::printf("       %s [%coption] trainingset partitioning [codebook]\n", kProgramName,
              kOptionCharacter);
  std::printf("\n  Options:\n");
  PrintOptions();
}

void PrintOptions() { PrintOptions(ProgramOptions()); }

void PrintSyntax(int letter, int count) { PrintSyntax(letter, count, ProgramOptions()); }

void PrintDefault(int i) { PrintDefault(Parameter[i]); }

void PrintEnumList(int i) { PrintEnumList(Parameter[i]); }

void PrintSelectedOptions() { PrintSelectedOptions(ProgramOptions()); }

void ReadOptions(std::FILE* stream) { ReadOptions(stream, ProgramOptions()); }

void WriteOptions(std::FILE* stream) { WriteOptions(stream, ProgramOptions()); }

void ParseOption(const char* argument) { ParseOption(argument, ProgramOptions()); }

int ParseParameters(int argc, char** argv, int count, FILEPARAMETER* records) {
  Parameter[kQuietLevelOption].ShallWePrint = 0;
  Parameter[kOverwriteOption].ShallWePrint = 1;
  // The names are compared as files in TalivoMain, once they are complete.
  return ParseCommandLine(argc, argv, ProgramOptions(), count, records, PrintInfo, kSameFilesLater);
}

}  // namespace talivo
