// The direct-form II transposed filter, apart from the block record: plain pointers and counts.
// The equations, the state layout and the zero slot are explained in dfilter.cpp.
#ifndef OMBRELUXA_BLOCK_DFILTER_H
#define OMBRELUXA_BLOCK_DFILTER_H

#include <stdint.h>

typedef struct FilterCoeffs {
    const double* data;  // order + 1 values: doubles, or (re, im) pairs when isComplex
    int32_t order;       // nb for the numerator, na for the denominator; >= 0
    bool isComplex;
} FilterCoeffs;

typedef struct FilterJob {
    const double* x;      // numChannels * frameLength input values, channel after channel
    double* y;            // same layout; may be x itself when input and output values have one size
    double* z;            // numChannels * (max(nb, na) + 1) slots, see dfilter.cpp
    int32_t numChannels;  // <= 0: nothing is read or written
    int32_t frameLength;  // <= 0: nothing is read or written
    bool dataComplex;     // x holds (re, im) pairs
    FilterCoeffs b;       // numerator
    FilterCoeffs a;       // denominator; a[0] is never read
} FilterJob;

// Filters every channel's frame and advances its states. The output, and the states, are
// complex when the data or either coefficient array is. Runs the fastest loops this machine
// has (filterIsaSupported); every path gives the same bits as filterRunReference, except the
// sign and payload of a NaN made from two NaN operands: which operand's NaN comes out depends
// on the operand order a compiler chose, so then only "a NaN" is the same on every path. A NaN
// is wherever the reference has one, and every other bit is the reference's.
void filterRun(const FilterJob* job);

// Instruction sets the fast loops are built for. Wider ones are chosen at run time, so the
// module runs on any x86-64 machine; elsewhere only filterIsaScalar exists.
typedef enum FilterIsa {
    filterIsaScalar = 0,  // one channel at a time, plain double operations
    filterIsaSse2 = 1,    // also channels side by side in vectors of 2 (x86-64 baseline)
    filterIsaAvx2 = 2     // also channels side by side in vectors of 4
} FilterIsa;

// The widest instruction set that this build has and this processor and system run; read
// from the processor once, when the module is loaded.
FilterIsa filterIsaSupported(void);

// Orders and frames at which the plan (filterPlan) changes loop; each is the last (Max) or the
// first (Min) value that takes the loop it names.
enum {
    filterMaxFixedOrder = 8,      // nb = na from 1 to this: loops of a known order, states in registers
                                  // (one real channel: every pairing up to it with na >= 1)
    filterMaxFastOrder = 32,      // one channel, orders read at run time, without vectors
    filterMaxGroupOrder = 128,    // several channels side by side, orders read at run time
    filterMaxPackedComplexOrder = 128,  // one complex channel, re and im in one vector
    filterMaxPackedShortOrder = 4,      // one complex channel: a packed loop of its own for every
                                        // pairing of nb and na up to this
    filterMinPackedComplexCoeffsOrder = 3,  // complex coefficients, nb = na: packed from this order
                                            // on, re and im apart below it
    filterMaxOneSampleInlineOrder = 7,      // one sample of one real channel, both orders up to this:
                                            // the equations once, no vector
    filterMaxOneSampleInlineChannels = 3,   // ... and of up to this many channels up to
                                            // filterMaxFixedOrder, channel after channel
    filterMaxOneSampleCallOrder = 4,        // ... which the output call runs out of line up to
                                            // this order, inline past it
    filterMaxAcrossOrder = 128,       // one real channel, states across lanes (na > 0)
    filterMaxAcrossLongOrder = 1024,  // ... past filterMaxAcrossOrder with nb = na, from a scratch
    filterMaxLongGroupOrder = 1024,   // several real channels past filterMaxGroupOrder, in groups
    filterMaxHeldFirOrder = 256,      // one-channel FIR whose final states a call holds (in place)
    filterMinFirFrame = 8,            // one-channel FIR: shorter frames go sample after sample
    filterMaxFirAloneOrder = 64,      // several channels' FIR, each through the one-channel FIR
    filterMaxStaggeredOrder = 4,      // two vectors, the second behind the first
    filterMaxBlockOrder = 2           // one vector in blocks of 4 samples
};

// Every loop body of the kernel. A job runs through one or two of them, as its plan says.
typedef enum FilterLoop {
    filterLoopNone = 0,   // nothing is read or written (no channel or no sample)
    filterLoopPlain,      // filterRunReference, channel after channel
    // One sample (frame 1):
    filterLoopOneSample,          // one real channel: the equations once, plain doubles
    filterLoopOneSampleVectors,   // one real channel: W consecutive states a vector
    filterLoopOneComplexSample,   // one complex channel: the equations once, plain doubles
    filterLoopOneSampleChannels,  // real channels side by side in a vector, orders up to
                                  // filterMaxFixedOrder known
    filterLoopOneSampleAcross,    // one real channel at a time, its states across the lanes
    // One real channel:
    filterLoopFir,              // na = 0: outputs side by side across lanes
    filterLoopFirInParts,       // na = 0 past filterMaxHeldFirOrder in place: in parts
    filterLoopSampleBySample,   // the one-sample loop (OneSampleVectors) sample after sample
    filterLoopAcross,           // states across lanes (filterMaxFixedOrder < m <= filterMaxAcrossOrder)
    filterLoopAcrossLong,       // states across lanes from a scratch, two samples a pass
    filterLoopShortChain,       // nb > na, na <= filterMaxFixedOrder: the numerator tail as a FIR ahead
    // Channels in groups of `lanes` (one channel: a group of one plain double):
    filterLoopGroupFixed,       // states in registers, orders known
    filterLoopGroupGeneric,     // orders read at run time
    filterLoopGroupScratch,     // real, orders read at run time, several vectors through a scratch block
    filterLoopGroupBlocks,      // real, one vector of orders up to filterMaxBlockOrder, in blocks
    filterLoopGroupStaggered,   // real, two vectors of orders up to filterMaxStaggeredOrder, staggered
    filterLoopLongGroups,       // real, past filterMaxGroupOrder: states on the stack, two samples a pass
    // One complex channel, re and im in one vector:
    filterLoopPackedComplex,        // orders known
    filterLoopPackedComplexOrders,  // orders read at run time
    filterLoopCount
} FilterLoop;

// How a job runs: which loops, on which instruction set, over which channels. filterRun is
// filterPlan, then filterRunPlan; nothing else chooses a loop.
//
// The job's first fullGroups·lanes channels run through `loop`, `lanes` channels a pass; the
// lastChannels channels after them through `lastLoop` in one pass of lastLanes lanes, whose
// lanes past its channels repeat its last channel (they compute its values again and write
// them to its own memory), or one at a time when lastLanes is 1. Valid plans:
//   - loop filterLoopNone: nothing else is set (all 0); the job has no channel or no sample.
//   - lanes is 1 for every loop of one channel (OneSample to ShortChain, PackedComplex*, and
//     the groups of a job of one channel, a group of one plain double), each channel of the
//     fullGroups on its own; otherwise lanes is the loop's vector width W (4 with AVX2, 2 with
//     SSE2, 1 without vectors) times its vectors: Scratch 2W to 4W, Staggered 2W, Blocks and
//     LongGroups W, OneSampleChannels W, other groups W or 2W for real data, 4 for complex.
//   - fullGroups >= 0, fullGroups·lanes + lastChannels = numChannels; fullGroups is 0 only
//     where lastChannels carries every channel.
//   - lastChannels 0: lastLoop filterLoopNone and lastLanes 0. Otherwise 1 <= lastChannels <
//     lanes unless fullGroups is 0, and lastLanes is 1 (a loop of one channel, or
//     OneSampleAcross) or a multiple of W at least lastChannels with a group loop (the same as
//     `loop`, or Blocks, or GroupGeneric after Scratch).
typedef struct FilterPlan {
    FilterLoop loop;       // the loop of the whole groups
    FilterLoop lastLoop;   // the loop of the channels left after them
    FilterIsa isa;         // the instruction set both loops run on
    int32_t lanes;         // channels a pass of `loop` takes
    int32_t fullGroups;    // passes of `loop`, from channel 0
    int32_t lastLanes;     // lanes of the pass of the channels left; 1: one at a time
    int32_t lastChannels;  // channels left after the whole groups
} FilterPlan;

// The plan for a job on at most the instruction set `isa` (lowered to filterIsaSupported()).
// It reads the job's counts, orders, kinds and, for one channel, whether y overlaps x and the
// floating-point environment (the loops that hold only under the default one).
FilterPlan filterPlan(const FilterJob* job, FilterIsa isa);

// The loops that ran a job, as filterRunPlan reports them: what ran the whole groups and what
// ran the channels left (filterLoopNone where nothing did). Equal to the plan's loop and
// lastLoop wherever the plan is valid.
typedef struct FilterLoopsRan {
    FilterLoop loop;
    FilterLoop lastLoop;
} FilterLoopsRan;

// Runs a job as `plan` says (a plan of filterPlan for this job).
FilterLoopsRan filterRunPlan(const FilterJob* job, const FilterPlan* plan);

// filterRun on at most the instruction set `isa`; the same bits on every one (with filterRun's
// one exception for NaNs).
FilterLoopsRan filterRunIsa(const FilterJob* job, FilterIsa isa);

// The planner's question for the loop that runs inline (filterPlan asks it too): one sample
// of up to filterMaxOneSampleInlineChannels real channels whose equations run once in plain
// doubles (filterLoopOneSample): of one channel both orders up to
// filterMaxOneSampleInlineOrder, of more up to filterMaxFixedOrder. For so little work a call,
// and the vectors' set-up and latency, cost more than the arithmetic.
static inline bool filterTakesOneSampleOf(int32_t numChannels, int32_t frameLength, bool anyComplex, int32_t nb, int32_t na)
{
    if (frameLength != 1 || numChannels <= 0 || numChannels > filterMaxOneSampleInlineChannels || anyComplex) return false;
    const int32_t most = numChannels == 1 ? filterMaxOneSampleInlineOrder : filterMaxFixedOrder;
    return nb <= most && na <= most;
}

// The same question of a job.
static inline bool filterTakesOneSample(const FilterJob* job)
{
    return filterTakesOneSampleOf(job->numChannels, job->frameLength, job->dataComplex || job->b.isComplex || job->a.isComplex,
                                  job->b.order, job->a.order);
}

// The loop filterLoopOneSample: each channel's y[0] and states from x[0] and its states, the
// equations once with the orders read at run time, as the plain loop states them. Meant to stay
// scalar (its callers are built without loop vectorisation): the loops over the states run a
// few times, and a vector of states stored here and read back one slot further at the next
// sample could not be forwarded from its store. Taken apart in its arguments so that a caller
// that holds them in registers need not build a job in memory for it.
static inline void filterRunOneSampleOfChannel(const double* x, double* y, double* z, const double* b, int32_t nb,
                                               const double* a, int32_t na)
{
    const int32_t c = nb < na ? nb : na;
    const double x0 = x[0];
    const double y0 = b[0] * x0 + z[0];
    y[0] = y0;
    int32_t k = 0;
    for (; k < c; ++k) z[k] = (b[k + 1] * x0 + z[k + 1]) - a[k + 1] * y0;
    for (; k < nb; ++k) z[k] = b[k + 1] * x0 + z[k + 1];
    for (; k < na; ++k) z[k] = z[k + 1] - a[k + 1] * y0;
}

// filterTakesOneSampleOf, and its loop where it holds: whether it ran. Each case in a branch of
// its own, so that where this is inline the compiler sees the orders' bounds in each and lays
// the loops out state by state.
static inline bool filterRanOneSampleOf(const double* x, double* y, double* z, int32_t numChannels, int32_t frameLength,
                                        bool anyComplex, const double* b, int32_t nb, const double* a, int32_t na)
{
    if (frameLength != 1 || anyComplex) return false;
    if (numChannels == 1) {
        if (nb > filterMaxOneSampleInlineOrder || na > filterMaxOneSampleInlineOrder) return false;
        filterRunOneSampleOfChannel(x, y, z, b, nb, a, na);
        return true;
    }
    if (numChannels <= 0 || numChannels > filterMaxOneSampleInlineChannels || nb > filterMaxFixedOrder ||
        na > filterMaxFixedOrder)
        return false;
    const int64_t zPitch = (nb > na ? nb : na) + 1;
    for (int32_t ch = 0; ch < numChannels; ++ch) filterRunOneSampleOfChannel(x + ch, y + ch, z + ch * zPitch, b, nb, a, na);
    return true;
}

// filterPlan on the widest instruction set, then filterRunPlan: every job filterRun does not
// run through filterLoopOneSample, filterRunOneRealSampleOf, filterRunOneComplexSample or
// filterRunOneSampleChannels.
void filterRunPlanned(const FilterJob* job);

// One sample of one real channel past the first question (filterPlan's answer for it is one
// pass of filterLoopOneSampleVectors): that loop, on the widest instruction set, without
// building the plan, which would cost a third of the filter here, and on the job's fields
// as the caller holds them.
void filterRunOneRealSampleOf(const double* x, double* y, double* z, const double* b, int32_t nb, const double* a, int32_t na);

// One sample of one channel with complex data or a complex coefficient array (filterPlan's
// answer for it is one pass of filterLoopOneComplexSample): that loop, without building the plan.
void filterRunOneComplexSample(const FilterJob* job);

// One sample of several real channels that filterRanOneSampleOf did not take (of more than
// filterMaxOneSampleInlineChannels, or orders past filterMaxFixedOrder): the loops filterPlan
// names for it, through the entry of the widest instruction set's table that asks the
// planner's rule of the orders alone (FilterLoops::oneSampleChannels), without building the
// plan.
void filterRunOneSampleChannels(const FilterJob* job);

// filterLoopOneSample of several channels (filterTakesOneSample holds), out of line: a loop for
// each max(nb, na), and for equal orders or not, whose loops over the states are laid out one
// by one.
void filterRunOneSampleOfChannels(const FilterJob* job);

// filterRun on a job taken apart in its fields, for a caller that holds them in registers:
// one sample of one real channel, and of a few real channels of higher orders, run here on
// the fields; every other job is built in memory and left to filterRun's dispatch, which
// then costs the caller less than its questions asked inline (a call of four complex
// channels of order 2 ran 8 % faster through it than through branches of its own here).
static inline void filterRunOf(const double* x, double* y, double* z, int32_t numChannels, int32_t frameLength,
                               bool dataComplex, FilterCoeffs b, FilterCoeffs a)
{
    const bool anyComplex = dataComplex || b.isComplex || a.isComplex;
    // Several channels of orders up to filterMaxOneSampleCallOrder run out of line, in a loop of
    // their order (filterRunOneSampleOfChannels), which costs less than the loops over the states
    // inline; past it, inline, where the loops laid out one by one cost less than the call.
    if ((numChannels == 1 || b.order > filterMaxOneSampleCallOrder || a.order > filterMaxOneSampleCallOrder) &&
        filterRanOneSampleOf(x, y, z, numChannels, frameLength, anyComplex, b.data, b.order, a.data, a.order))
        return;
    if (frameLength == 1 && numChannels == 1 && !anyComplex) {
        filterRunOneRealSampleOf(x, y, z, b.data, b.order, a.data, a.order);
        return;
    }
    const FilterJob job = {x, y, z, numChannels, frameLength, dataComplex, b, a};
    filterRun(&job);
}

// The same filter as a plain per-sample loop that restates the equations, with no fast path.
// It is the measure that the fast paths are held to, bit for bit under filterRun's NaN rule.
void filterRunReference(const FilterJob* job);

#endif
