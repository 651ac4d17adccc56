/*
 * Replaces strdup outside Windows with a counting version that can be told to fail, all of it
 * steered by file-level counters and flags.
 */
#include "standin/host/namecopy.h"

#include <stdlib.h>
#include <string.h>

/* One thread drives the block, as everywhere in the stand-in host. */
static int64_t calls;
static int64_t refusals;
static int64_t countdown;
static bool failForGood;
static bool failing;

void nameCopyFail(int64_t k, bool forGood)
{
    countdown = k > 0 ? k : 0;
    failForGood = forGood;
    failing = false;
}

int64_t nameCopyCalls(void) { return calls; }
int64_t nameCopyRefusals(void) { return refusals; }

void nameCopyResetCounters(void)
{
    calls = 0;
    refusals = 0;
}

#if !defined(_WIN32)
char* strdup(const char* s)
{
    ++calls;
    /* After nameCopyFail(2, false) the first call lowers countdown to 1 and copies, the second
       reaches 0 and is refused, and later ones copy again. */
    if (failing || (countdown > 0 && --countdown == 0)) {
        failing = failForGood;
        ++refusals;
        return NULL;
    }
    const size_t n = strlen(s) + 1;
    char* copy = (char*)malloc(n);
    if (copy != NULL) memcpy(copy, s, n);
    return copy;
}
#endif
