/*
 * Passes the command line to run_mover, which does the work.
 */
#include "mover/run.h"

int main(int argc, char** argv) { qv::run_mover(argc, argv); }
