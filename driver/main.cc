// The molv entry point: the whole run lives in runMolv.

#include "driver/driver.h"

int main(int argc, char** argv) { return runMolv(argc, argv); }
