// The entry. The command line and every run mode live in src/app, where tests run them in-process.
#include "app/program.h"

int main(int argc, char** argv) { return lk::run_program(argc, argv); }
