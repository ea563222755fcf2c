/*
 * Passes the arguments and the standard streams to Cli_run, whose result becomes the exit code.
 */
#include <iostream>

#include "software_detect.h"

int main(int argc, char** argv) { return software_detect::Cli_run(argc, argv, std::cout, std::cerr); }
