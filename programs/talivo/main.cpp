// The entry of the conversion program.
#include "talivo.h"

int main(int argc, char** argv) { return TalivoMain(argc, argv); }
