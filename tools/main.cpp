#include "tools/commands.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

int main(int argc, char** argv)
{
#if defined(_WIN32)
    // Rows and messages end in "\n" alone, as in the files the tool writes: the same bytes
    // whether the output goes to -o or to standard output.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    return ombreluxa::cli::runMain(argc, argv);
}
