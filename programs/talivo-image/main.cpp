// The entry of the image program.
#include "talivo_image.h"

int main(int argc, char** argv) { return TalivoImageMain(argc, argv); }
