// The entry of the training program.
#include "cluster/run.h"
#include "train.h"

int main(int argc, char** argv) { return talivo::cluster::RunProgram(argc, argv, TrainMain); }
