/*
 * Hands the command line to the application; the exit status is 0 when that call returns.
 */
#include "app/run.h"

int main(int argc, char** argv) { pelory::app::run(argc, argv); }
