// The entry of the training program.
#include "train.h"

int main(int argc, char** argv) { return TrainMain(argc, argv); }
