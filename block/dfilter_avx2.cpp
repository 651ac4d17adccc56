// The AVX2 table of the kernel's loops (this file alone is compiled with -mavx2, never with
// fused multiply-add): channels side by side in 256-bit vectors of 4, one channel's states or
// outputs across four lanes, the fixed-order loops of plain doubles in the three-operand
// encoding (which spares the register copies of the baseline build's two-operand one), and one
// complex channel with re and im in one vector. filterRunPlan reaches it only on a plan for
// AVX2, which filterPlan gives only where filterIsaSupported() reports AVX2.

#include "block/dfilter_table.h"

#if defined(__x86_64__)
#if !defined(__AVX2__) || defined(__FMA__)
#error "dfilter_avx2.cpp is built with -mavx2 and without FMA"
#endif

extern const FilterLoops filterLoopsAvx2 = loopsOf<IsaAvx2>();
#endif
