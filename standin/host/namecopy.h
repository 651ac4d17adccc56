/*
 * Fault injection for the one C library call the block makes to keep something: strdup, with
 * which it copies a run-time parameter's name. The stand-in host defines strdup itself and
 * exports it from the executable, so that a module loaded into the process resolves its strdup
 * to this one (ELF symbol interposition). Disarmed, it is the C library's strdup (malloc and
 * copy; free releases it). Armed, the k-th call from now returns null, and with forGood every
 * later one too.
 *
 * Windows has no interposition of this kind: a DLL imports strdup from the C runtime by name,
 * so nameCopyCalls() stays 0 there and the fault point is never reached.
 */
#ifndef OMBRELUXA_STANDIN_HOST_NAMECOPY_H
#define OMBRELUXA_STANDIN_HOST_NAMECOPY_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void nameCopyFail(int64_t k, bool forGood); /* k <= 0: no more refusals */
int64_t nameCopyCalls(void);                /* strdup calls since the last reset */
int64_t nameCopyRefusals(void);             /* of which refused */
void nameCopyResetCounters(void);

#ifdef __cplusplus
}
#endif

#endif
