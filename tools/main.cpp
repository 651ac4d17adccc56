#include "tools/commands.h"

int main(int argc, char** argv) { return ombreluxa::cli::runMain(argc, argv); }
