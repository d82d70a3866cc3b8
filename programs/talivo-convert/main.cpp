// The entry of the format conversion program.
#include "convert.h"

int main(int argc, char** argv) { return ConvertMain(argc, argv); }
