// The entry of the conversion program.
#include "cluster/run.h"
#include "talivo.h"

int main(int argc, char** argv) { return talivo::cluster::RunProgram(argc, argv, TalivoMain); }
