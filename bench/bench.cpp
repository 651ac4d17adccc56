// Benchmarks of the filter. BM_Outputs/... and BM_HostCall/... drive the loaded module the way a
// host does, one mexFunction call with method code 104 per iteration on records the stand-in
// host set up; BM_Reference/... run the same configurations through the plain per-sample loop;
// BM_Kernel/<isa>/... the fast loops on one instruction set; BM_Filter/... filterRun alone, without
// the host call, for the sweep's rows of one sample per channel; BM_RegisterBiquad a biquad whose two
// states never leave registers, the floor for one real channel. Every benchmark reports
// ns_per_sample: time per sample and channel (per call for BM_HostCall).
//
//   build/default/bin/ombreluxa-bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "block/dfilter.h"
#include "standin/host/module.h"
#include "standin/host/mxarray.h"
#include "standin/host/simulation.h"
#include "standin/mx/mxruntime.h"

namespace {

using namespace ombreluxa::host;

const Module& module()
{
    static const Module m;
    return m;
}

struct Config {
    const char* kind;  // real, cdata, ccoef, cboth
    int32_t order;     // nb, the numerator's order
    int32_t channels;
    int32_t frame;
    int32_t na = -1;  // the denominator's order; -1: the same as nb, and the label names one order
    int32_t nb() const { return order; }
    int32_t den() const { return na < 0 ? order : na; }
    int32_t states() const { return nb() > den() ? nb() : den(); }
    bool dataComplex() const { return kind[1] == 'd' || kind[1] == 'b'; }
    bool coeffsComplex() const { return kind[1] == 'c' || kind[1] == 'b'; }
    std::string label() const
    {
        const std::string orders =
            na < 0 ? "/order:" + std::to_string(order) : "/nb:" + std::to_string(order) + "/na:" + std::to_string(na);
        return std::string(kind) + orders + "/channels:" + std::to_string(channels) + "/frame:" + std::to_string(frame);
    }
};

// A stable filter of the given order: the denominator's terms sum to less than 0.5 in size.
struct Coefficients {
    std::vector<std::complex<double>> num, den;
};

Coefficients coefficientsFor(const Config& c)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const bool cx = c.coeffsComplex();
    Coefficients k;
    for (int32_t i = 0; i <= c.nb(); ++i) k.num.emplace_back(u(rng), cx ? u(rng) : 0.0);
    k.den.emplace_back(1.0, 0.0);
    const double scale = 0.25 / (c.den() > 0 ? c.den() : 1);
    for (int32_t i = 1; i <= c.den(); ++i) k.den.emplace_back(scale * u(rng), cx ? scale * u(rng) : 0.0);
    return k;
}

MxArray arrayOf(const std::vector<std::complex<double>>& v, bool complex)
{
    if (complex) return makeComplex(1, static_cast<int32_t>(v.size()), v);
    std::vector<double> re;
    for (const auto& x : v) re.push_back(x.real());
    return makeRealRow(re);
}

std::vector<double> randomValues(std::size_t n)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = u(rng);
    return v;
}

void reportPerSample(benchmark::State& state, double samplesPerIteration)
{
    // A rate counter, inverted: seconds per (1e-9 sample), that is nanoseconds per sample.
    state.counters["ns_per_sample"] =
        benchmark::Counter(samplesPerIteration * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// One output call as a host makes it: the code array and the arguments are made once, and
// mexFunction is called on the record. withFrame: through the stand-in runtime's call frame
// (mexCallModule), which is the host's own bookkeeping and not the block's cost.
struct OutputCall {
    OutputCall(Simulation& sim, bool withFrame)
        : S(sim.record().sim()), code(makeScalar(104.0)), empty(makeRealRow({})), frame(withFrame)
    {
        prhs[0] = prhs[1] = prhs[2] = empty.get();
        prhs[3] = code.get();
    }
    bool operator()()
    {
        mxArray* plhs[2] = {nullptr, reinterpret_cast<mxArray*>(S)};
        if (frame) {
            if (mexCallModule(module().entry(), -1, plhs, 4, prhs) != nullptr) return false;
        } else {
            module().entry()(-1, plhs, 4, prhs);
        }
        return S->errorStatus == nullptr;
    }
    SimStruct* S;
    MxArray code;
    MxArray empty;
    bool frame;
    const mxArray* prhs[4];
};

std::unique_ptr<Simulation> startedSimulation(const Config& c)
{
    const Coefficients k = coefficientsFor(c);
    const DrivingSignal driving = c.frame > 1 ? DrivingSignal{{c.frame, c.channels}, true, c.dataComplex(), 1.0}
                                        : DrivingSignal{{1, c.channels}, false, c.dataComplex(), 1.0};
    auto sim = std::make_unique<Simulation>(module(), driving, arrayOf(k.num, c.coeffsComplex()),
                                            arrayOf(k.den, c.coeffsComplex()), makeRealRow({}));
    sim->start();
    const std::vector<double> x = randomValues(sim->inputSize());
    std::copy(x.begin(), x.end(), sim->record().inputSignal().begin());
    return sim;
}

void outputs(benchmark::State& state, Config c, bool withFrame)
{
    auto sim = startedSimulation(c);
    OutputCall call(*sim, withFrame);
    for (auto _ : state) {
        if (!call()) {
            state.SkipWithError("the output call reported an error");
            break;
        }
        benchmark::ClobberMemory();
    }
    reportPerSample(state, static_cast<double>(c.channels) * c.frame);
}

// The kernel's own buffers for a configuration: what mdlOutputs would hand it.
struct KernelData {
    Coefficients k;
    std::vector<double> b, a, x, y, z;
    FilterJob job{};

    explicit KernelData(const Config& c) : k(coefficientsFor(c))
    {
        const bool cx = c.coeffsComplex();
        for (const auto& v : k.num) {
            b.push_back(v.real());
            if (cx) b.push_back(v.imag());
        }
        for (const auto& v : k.den) {
            a.push_back(v.real());
            if (cx) a.push_back(v.imag());
        }
        const bool anyComplex = cx || c.dataComplex();
        const std::size_t values = static_cast<std::size_t>(c.channels) * c.frame;
        x = randomValues(values * (c.dataComplex() ? 2 : 1));
        y.assign(values * (anyComplex ? 2 : 1), 0.0);
        z.assign(static_cast<std::size_t>(c.channels) * (c.states() + 1) * (anyComplex ? 2 : 1), 0.0);
        job = FilterJob{x.data(), y.data(), z.data(), c.channels, c.frame, c.dataComplex(),
                        FilterCoeffs{b.data(), c.nb(), cx}, FilterCoeffs{a.data(), c.den(), cx}};
    }
};

void reference(benchmark::State& state, Config c)
{
    KernelData d(c);
    for (auto _ : state) {
        filterRunReference(&d.job);
        benchmark::ClobberMemory();
    }
    reportPerSample(state, static_cast<double>(c.channels) * c.frame);
}

void filter(benchmark::State& state, Config c)
{
    KernelData d(c);
    for (auto _ : state) {
        filterRun(&d.job);
        benchmark::ClobberMemory();
    }
    reportPerSample(state, static_cast<double>(c.channels) * c.frame);
}

void kernel(benchmark::State& state, Config c, FilterIsa isa)
{
    if (filterIsaSupported() < isa) {
        state.SkipWithError("this machine lacks the instruction set");
        return;
    }
    KernelData d(c);
    for (auto _ : state) {
        filterRunIsa(&d.job, isa);
        benchmark::ClobberMemory();
    }
    reportPerSample(state, static_cast<double>(c.channels) * c.frame);
}

// y = b0·x + z0; z0 = (b1·x + z1) − a1·y; z1 = (b2·x + 0) − a2·y, with the coefficients and
// both states in registers for the whole frame.
struct Biquad {
    double b0, b1, b2, a1, a2, z0, z1;
};

[[gnu::noinline]] void runRegisterBiquad(Biquad& q, const double* x, double* y, int32_t frame)
{
    const double b0 = q.b0, b1 = q.b1, b2 = q.b2, a1 = q.a1, a2 = q.a2;
    double z0 = q.z0, z1 = q.z1;
    for (int32_t n = 0; n < frame; ++n) {
        const double xn = x[n];
        const double yn = b0 * xn + z0;
        y[n] = yn;
        z0 = (b1 * xn + z1) - a1 * yn;
        z1 = (b2 * xn + 0.0) - a2 * yn;
    }
    q.z0 = z0;
    q.z1 = z1;
}

void registerBiquad(benchmark::State& state)
{
    const Config c{"real", 2, 1, 4096};
    KernelData d(c);
    Biquad q{d.b[0], d.b[1], d.b[2], d.a[1], d.a[2], 0.0, 0.0};
    for (auto _ : state) {
        runRegisterBiquad(q, d.x.data(), d.y.data(), c.frame);
        benchmark::ClobberMemory();
    }
    reportPerSample(state, c.frame);
}

#if defined(__x86_64__)
// The floor of many real channels of order 2 with AVX2, each channel's frame a row of memory,
// as the host lays frames out. Vectors of 4 channels need the rows turned into one vector per
// sample and back: a 4 x 4 transpose in registers each way per block of 4 samples (the
// kernel's own form: 128-bit loads paired by inserts, then unpacks; unpacks, then 128-bit
// permutes before 32-byte stores). Measured three ways on 16 channels, x and y in the
// first-level cache at a pitch no multiple of 4 KiB: the arithmetic alone with everything in
// registers (vectors side by side, as many as keep the units busy), the transposes alone, and
// both, which is what a loop over such rows cannot beat. Arithmetic and transposes run on the
// same vector units, so their costs add up.
enum class FloorPart { arithmetic, transposes, both };

constexpr int floorChannels = 16;
constexpr int floorFrame = 64;
constexpr int floorPitch = floorFrame + 8;

template <FloorPart part>
[[gnu::target("avx2"), gnu::noinline]] void runChannelsFloor(const double* coeffs, const double* x, double* y, double* z)
{
    constexpr int K = floorChannels / 4;
    const __m256d b0 = _mm256_set1_pd(coeffs[0]), b1 = _mm256_set1_pd(coeffs[1]), b2 = _mm256_set1_pd(coeffs[2]);
    const __m256d a1 = _mm256_set1_pd(coeffs[3]), a2 = _mm256_set1_pd(coeffs[4]);
    const __m256d zero = _mm256_setzero_pd();
    __m256d z0[K], z1[K];
    for (int i = 0; i < K; ++i) {
        z0[i] = _mm256_loadu_pd(z + 8 * i);
        z1[i] = _mm256_loadu_pd(z + 8 * i + 4);
    }
    for (int n = 0; n < floorFrame; n += 4) {
#pragma GCC unroll 4
        for (int i = 0; i < K; ++i) {
            __m256d v[4];
            const double* r = x + 4 * i * floorPitch + n;
            if constexpr (part == FloorPart::arithmetic) {
                v[0] = z1[i];
                v[1] = z0[i];
                v[2] = z1[i];
                v[3] = z0[i];
            } else {
#define OMBRELUXA_ROW_PAIR(lo, hi) _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lo)), _mm_loadu_pd(hi), 1)
                const __m256d p = OMBRELUXA_ROW_PAIR(r, r + 2 * floorPitch);
                const __m256d q = OMBRELUXA_ROW_PAIR(r + floorPitch, r + 3 * floorPitch);
                const __m256d s = OMBRELUXA_ROW_PAIR(r + 2, r + 2 * floorPitch + 2);
                const __m256d t = OMBRELUXA_ROW_PAIR(r + floorPitch + 2, r + 3 * floorPitch + 2);
#undef OMBRELUXA_ROW_PAIR
                v[0] = _mm256_unpacklo_pd(p, q);
                v[1] = _mm256_unpackhi_pd(p, q);
                v[2] = _mm256_unpacklo_pd(s, t);
                v[3] = _mm256_unpackhi_pd(s, t);
            }
            if constexpr (part != FloorPart::transposes) {
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k) {
                    const __m256d yv = _mm256_add_pd(_mm256_mul_pd(b0, v[k]), z0[i]);
                    z0[i] = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(b1, v[k]), z1[i]), _mm256_mul_pd(a1, yv));
                    z1[i] = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(b2, v[k]), zero), _mm256_mul_pd(a2, yv));
                    v[k] = yv;
                }
            }
            if constexpr (part == FloorPart::arithmetic) {
                asm volatile("" : : "x"(v[0]), "x"(v[1]), "x"(v[2]), "x"(v[3]));
            } else {
                double* w = y + 4 * i * floorPitch + n;
                const __m256d t0 = _mm256_unpacklo_pd(v[0], v[1]), t1 = _mm256_unpackhi_pd(v[0], v[1]);
                const __m256d t2 = _mm256_unpacklo_pd(v[2], v[3]), t3 = _mm256_unpackhi_pd(v[2], v[3]);
                _mm256_storeu_pd(w, _mm256_permute2f128_pd(t0, t2, 0x20));
                _mm256_storeu_pd(w + floorPitch, _mm256_permute2f128_pd(t1, t3, 0x20));
                _mm256_storeu_pd(w + 2 * floorPitch, _mm256_permute2f128_pd(t0, t2, 0x31));
                _mm256_storeu_pd(w + 3 * floorPitch, _mm256_permute2f128_pd(t1, t3, 0x31));
            }
        }
    }
    for (int i = 0; i < K; ++i) {
        _mm256_storeu_pd(z + 8 * i, z0[i]);
        _mm256_storeu_pd(z + 8 * i + 4, z1[i]);
    }
}

template <FloorPart part>
void channelsFloor(benchmark::State& state)
{
    if (filterIsaSupported() < filterIsaAvx2) {
        state.SkipWithError("this machine lacks the instruction set");
        return;
    }
    const double coeffs[5] = {0.2, 0.4, 0.2, -0.5, 0.25};
    std::vector<double> x = randomValues(static_cast<size_t>(floorChannels) * floorPitch);
    std::vector<double> y(x.size());
    std::vector<double> z(2 * floorChannels, 0.0);
    for (auto _ : state) {
        runChannelsFloor<part>(coeffs, x.data(), y.data(), z.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, static_cast<double>(floorChannels) * floorFrame);
}
#endif

const Config configs[] = {
    {"real", 2, 1, 4096}, {"real", 8, 1, 4096},  {"real", 2, 16, 256},
    {"cdata", 2, 1, 4096}, {"ccoef", 2, 1, 4096}, {"cboth", 2, 1, 4096},
};

// The sweep over the filters users write: BM_Outputs/<variant>/nb:B/na:A/channels:C/frame:F and
// its BM_Reference twin, one row each. Frames are 4096 samples for one channel and 1024 for
// many, frame 1 for sample-based signals.
const Config sweep[] = {
    // One real channel, nb = na: fixed-order loops up to 8, states across vectors beyond.
    {"real", 1, 1, 4096, 1}, {"real", 2, 1, 4096, 2}, {"real", 3, 1, 4096, 3}, {"real", 4, 1, 4096, 4},
    {"real", 5, 1, 4096, 5}, {"real", 6, 1, 4096, 6}, {"real", 7, 1, 4096, 7}, {"real", 8, 1, 4096, 8},
    {"real", 9, 1, 4096, 9}, {"real", 12, 1, 4096, 12}, {"real", 16, 1, 4096, 16}, {"real", 24, 1, 4096, 24},
    {"real", 32, 1, 4096, 32}, {"real", 48, 1, 4096, 48}, {"real", 64, 1, 4096, 64}, {"real", 100, 1, 4096, 100},
    // One real channel, nb != na, both at most 8, all-pole (nb = 0) included.
    {"real", 0, 1, 4096, 1}, {"real", 0, 1, 4096, 2}, {"real", 0, 1, 4096, 8}, {"real", 1, 1, 4096, 2},
    {"real", 2, 1, 4096, 1}, {"real", 3, 1, 4096, 1}, {"real", 1, 1, 4096, 3}, {"real", 4, 1, 4096, 2},
    {"real", 2, 1, 4096, 4}, {"real", 6, 1, 4096, 4}, {"real", 8, 1, 4096, 1}, {"real", 1, 1, 4096, 8},
    {"real", 8, 1, 4096, 7}, {"real", 7, 1, 4096, 8}, {"real", 5, 1, 4096, 8}, {"real", 8, 1, 4096, 5},
    {"real", 8, 1, 4096, 3}, {"real", 3, 1, 4096, 8},
    // One real channel, nb != na above 8.
    {"real", 16, 1, 4096, 4}, {"real", 4, 1, 4096, 16}, {"real", 9, 1, 4096, 1}, {"real", 1, 1, 4096, 9},
    {"real", 12, 1, 4096, 10}, {"real", 10, 1, 4096, 12}, {"real", 20, 1, 4096, 19}, {"real", 19, 1, 4096, 20},
    {"real", 20, 1, 4096, 20},
    {"real", 32, 1, 4096, 2}, {"real", 2, 1, 4096, 32}, {"real", 64, 1, 4096, 3}, {"real", 3, 1, 4096, 64},
    {"real", 48, 1, 4096, 47}, {"real", 0, 1, 4096, 32}, {"real", 100, 1, 4096, 50}, {"real", 50, 1, 4096, 100},
    // FIR (na = 0), one real channel.
    {"real", 1, 1, 4096, 0}, {"real", 2, 1, 4096, 0}, {"real", 4, 1, 4096, 0}, {"real", 8, 1, 4096, 0},
    {"real", 16, 1, 4096, 0}, {"real", 32, 1, 4096, 0}, {"real", 64, 1, 4096, 0}, {"real", 128, 1, 4096, 0},
    {"real", 256, 1, 4096, 0}, {"real", 512, 1, 4096, 0}, {"real", 1024, 1, 4096, 0},
    // FIR frames shorter than the filter: every output among the first nb.
    {"real", 32, 1, 16, 0}, {"real", 128, 1, 64, 0},
    // One real channel, one sample per call.
    {"real", 2, 1, 1, 2}, {"real", 16, 1, 1, 16}, {"real", 64, 1, 1, 0}, {"real", 8, 1, 1, 8}, {"real", 32, 1, 1, 32},
    // Many real channels, order 2: channels left after the whole groups, channels a multiple of
    // 4 KiB apart (frames of 1024) and not (frames of 1000).
    {"real", 2, 3, 1024, 2}, {"real", 2, 7, 1024, 2}, {"real", 2, 8, 1024, 2}, {"real", 2, 9, 1024, 2},
    {"real", 2, 15, 1024, 2}, {"real", 2, 16, 1024, 2}, {"real", 2, 64, 1024, 2}, {"real", 2, 256, 1024, 2},
    {"real", 2, 3, 1000, 2}, {"real", 2, 7, 1000, 2}, {"real", 2, 8, 1000, 2}, {"real", 2, 9, 1000, 2},
    {"real", 2, 15, 1000, 2}, {"real", 2, 16, 1000, 2}, {"real", 2, 64, 1000, 2}, {"real", 2, 256, 1000, 2},
    // Many real channels of other orders, and unequal orders, at strides of every kind: frames of
    // 1024 (channels a multiple of 4 KiB apart), of 1000 and of others.
    {"real", 1, 16, 1024, 1}, {"real", 1, 16, 1000, 1}, {"real", 4, 16, 1024, 4}, {"real", 4, 16, 1000, 4},
    {"real", 8, 16, 1024, 8}, {"real", 8, 16, 1000, 8}, {"real", 12, 16, 1024, 12}, {"real", 12, 16, 1000, 12},
    {"real", 4, 16, 1024, 2}, {"real", 4, 16, 1000, 2}, {"real", 0, 16, 1024, 2}, {"real", 0, 16, 1000, 2},
    {"real", 4, 64, 1024, 4}, {"real", 4, 64, 1000, 4}, {"real", 4, 256, 1024, 4}, {"real", 4, 256, 1000, 4},
    {"real", 4, 16, 4096, 4}, {"real", 4, 16, 2000, 4}, {"real", 4, 16, 1001, 4}, {"real", 4, 16, 500, 4},
    {"real", 4, 16, 256, 4}, {"real", 4, 16, 64, 4},
    // Channels left after the whole groups, frames of 1000.
    {"real", 2, 2, 1000, 2}, {"real", 2, 4, 1000, 2}, {"real", 4, 9, 1000, 4}, {"real", 8, 3, 1000, 8},
    {"real", 8, 5, 1000, 8}, {"real", 8, 8, 1000, 8},
    // Many real channels of a FIR, and of orders read at run time with few channels left.
    {"real", 2, 16, 1000, 0}, {"real", 8, 16, 1000, 0}, {"real", 8, 16, 1024, 0}, {"real", 32, 16, 1000, 0},
    {"real", 12, 2, 1000, 12}, {"real", 12, 18, 1000, 12}, {"real", 20, 22, 1000, 20},
    // Many real channels, one sample each (sample-based).
    {"real", 2, 16, 1, 2}, {"real", 2, 64, 1, 2}, {"real", 2, 256, 1, 2},
    // ... few channels, and one channel of the same orders beside them.
    {"real", 2, 2, 1, 2}, {"real", 2, 3, 1, 2}, {"real", 2, 5, 1, 2}, {"real", 2, 7, 1, 2},
    {"real", 4, 3, 1, 4}, {"real", 8, 3, 1, 8}, {"real", 8, 7, 1, 8}, {"real", 16, 3, 1, 16}, {"real", 2, 3, 1, 1},
    {"real", 1, 1, 1, 1}, {"real", 4, 1, 1, 4}, {"real", 2, 1, 1, 1},
    // ... nb = na past 2, to orders past the fixed loops.
    {"real", 1, 16, 1, 1}, {"real", 4, 16, 1, 4}, {"real", 8, 16, 1, 8}, {"real", 12, 16, 1, 12},
    {"real", 16, 16, 1, 16}, {"real", 24, 16, 1, 24}, {"real", 32, 16, 1, 32}, {"real", 64, 16, 1, 64},
    // ... nb != na, all-pole and FIR included.
    {"real", 2, 16, 1, 1}, {"real", 1, 16, 1, 2}, {"real", 0, 16, 1, 2}, {"real", 2, 16, 1, 0},
    {"real", 4, 16, 1, 2}, {"real", 2, 16, 1, 4}, {"real", 8, 16, 1, 1}, {"real", 1, 16, 1, 8},
    {"real", 8, 16, 1, 7}, {"real", 7, 16, 1, 8}, {"real", 0, 16, 1, 8}, {"real", 8, 16, 1, 0},
    {"real", 16, 16, 1, 4}, {"real", 32, 16, 1, 0},
    // ... complex values.
    {"cdata", 2, 4, 1, 2}, {"ccoef", 2, 4, 1, 2}, {"cboth", 2, 4, 1, 2}, {"cdata", 2, 16, 1, 2},
    {"ccoef", 2, 16, 1, 2}, {"cboth", 2, 16, 1, 2}, {"cdata", 8, 16, 1, 8},
    // Many real channels, orders past the fixed loops.
    {"real", 32, 16, 1024, 32}, {"real", 33, 16, 1024, 33}, {"real", 64, 16, 1024, 64},
    // Long filters: the longest group order and past it, one channel past the states across
    // vectors, FIR and unequal lengths.
    {"real", 128, 16, 1024, 128}, {"real", 150, 16, 1024, 150}, {"real", 256, 16, 1024, 256},
    {"real", 128, 4, 1024, 128}, {"real", 129, 4, 1024, 129}, {"real", 1024, 4, 1024, 1024},
    {"real", 256, 64, 1024, 256}, {"real", 300, 2, 1024, 0}, {"real", 256, 16, 1024, 0}, {"real", 256, 8, 1024, 3},
    {"real", 128, 1, 4096, 128}, {"real", 200, 1, 4096, 200}, {"real", 512, 1, 4096, 512}, {"real", 3, 1, 4096, 300},
    // Many channels of complex values.
    {"cdata", 2, 16, 1024, 2}, {"ccoef", 2, 16, 1024, 2}, {"cboth", 2, 16, 1024, 2},
    // One complex channel: nb = na up to 8, and unequal lengths.
    {"cdata", 1, 1, 4096, 1}, {"cdata", 2, 1, 4096, 2}, {"cdata", 3, 1, 4096, 3}, {"cdata", 4, 1, 4096, 4},
    {"cdata", 5, 1, 4096, 5}, {"cdata", 6, 1, 4096, 6}, {"cdata", 7, 1, 4096, 7}, {"cdata", 8, 1, 4096, 8},
    {"cdata", 2, 1, 4096, 1}, {"cdata", 0, 1, 4096, 2}, {"cdata", 2, 1, 4096, 0}, {"cdata", 4, 1, 4096, 3},
    {"ccoef", 1, 1, 4096, 1}, {"ccoef", 2, 1, 4096, 2}, {"ccoef", 3, 1, 4096, 3}, {"ccoef", 4, 1, 4096, 4},
    {"ccoef", 5, 1, 4096, 5}, {"ccoef", 6, 1, 4096, 6}, {"ccoef", 7, 1, 4096, 7}, {"ccoef", 8, 1, 4096, 8},
    {"ccoef", 2, 1, 4096, 1}, {"ccoef", 0, 1, 4096, 2}, {"ccoef", 2, 1, 4096, 0}, {"ccoef", 4, 1, 4096, 3},
    {"cboth", 1, 1, 4096, 1}, {"cboth", 2, 1, 4096, 2}, {"cboth", 3, 1, 4096, 3}, {"cboth", 4, 1, 4096, 4},
    {"cboth", 5, 1, 4096, 5}, {"cboth", 6, 1, 4096, 6}, {"cboth", 7, 1, 4096, 7}, {"cboth", 8, 1, 4096, 8},
    {"cboth", 2, 1, 4096, 1}, {"cboth", 0, 1, 4096, 2}, {"cboth", 2, 1, 4096, 0}, {"cboth", 4, 1, 4096, 3},
    // One complex channel, one sample per call.
    {"cdata", 2, 1, 1, 2}, {"ccoef", 2, 1, 1, 2}, {"cboth", 2, 1, 1, 2}, {"cboth", 8, 1, 1, 8}, {"ccoef", 16, 1, 1, 3},
    // One complex channel: unequal lengths past 4, and orders past the fixed loops.
    {"cdata", 8, 1, 4096, 2}, {"cdata", 2, 1, 4096, 8}, {"cdata", 8, 1, 4096, 3}, {"cdata", 3, 1, 4096, 8},
    {"cdata", 12, 1, 4096, 5}, {"cdata", 16, 1, 4096, 16}, {"cdata", 32, 1, 4096, 32}, {"cdata", 48, 1, 4096, 48},
    {"ccoef", 8, 1, 4096, 2}, {"ccoef", 2, 1, 4096, 8}, {"ccoef", 8, 1, 4096, 3}, {"ccoef", 3, 1, 4096, 8},
    {"ccoef", 12, 1, 4096, 5}, {"ccoef", 16, 1, 4096, 16}, {"ccoef", 32, 1, 4096, 32}, {"ccoef", 48, 1, 4096, 48},
    {"cboth", 8, 1, 4096, 2}, {"cboth", 2, 1, 4096, 8}, {"cboth", 8, 1, 4096, 3}, {"cboth", 3, 1, 4096, 8},
    {"cboth", 12, 1, 4096, 5}, {"cboth", 16, 1, 4096, 16}, {"cboth", 32, 1, 4096, 32}, {"cboth", 48, 1, 4096, 48},
};

// With repetitions, the fastest one beside mean and median: on a machine shared with other
// work it is the best estimate of what the code itself costs.
template <class... Args>
void add(const std::string& name, Args&&... args)
{
    benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

void registerAll()
{
    for (const Config& c : configs) add("BM_Outputs/" + c.label(), outputs, c, false);
    for (const Config& c : sweep) add("BM_Outputs/" + c.label(), outputs, c, false);
    add("BM_HostCall/scalar", outputs, Config{"real", 2, 1, 1}, false);
    add("BM_HostCall/scalar/through_call_frame", outputs, Config{"real", 2, 1, 1}, true);
    for (const Config& c : configs) add("BM_Reference/" + c.label(), reference, c);
    for (const Config& c : sweep) add("BM_Reference/" + c.label(), reference, c);
    const std::pair<const char*, FilterIsa> isas[] = {
        {"scalar", filterIsaScalar}, {"sse2", filterIsaSse2}, {"avx2", filterIsaAvx2}};
    for (const auto& [name, isa] : isas) {
        for (const Config& c : {Config{"real", 2, 16, 256}, Config{"real", 2, 16, 512}, Config{"cdata", 2, 16, 256}, Config{"ccoef", 2, 16, 256},
                                 Config{"cboth", 2, 16, 256}, Config{"cdata", 16, 1, 4096, 16}, Config{"ccoef", 2, 1, 4096, 8},
                                 Config{"cboth", 8, 1, 4096, 2}, Config{"cboth", 16, 1, 4096, 16}, Config{"cboth", 32, 1, 4096, 32}}) {
            add("BM_Kernel/" + std::string(name) + "/" + c.label(), kernel, c, isa);
        }
        // One real channel through a FIR, a frame shorter than the filter and a long one.
        for (const Config& c : {Config{"real", 128, 1, 64, 0}, Config{"real", 128, 1, 4096, 0}, Config{"real", 512, 1, 4096, 0}}) {
            add("BM_Kernel/" + std::string(name) + "/" + c.label(), kernel, c, isa);
        }
    }
    add("BM_RegisterBiquad", registerBiquad);
#if defined(__x86_64__)
    add("BM_ChannelsFloor/order:2/arithmetic", channelsFloor<FloorPart::arithmetic>);
    add("BM_ChannelsFloor/order:2/transposes", channelsFloor<FloorPart::transposes>);
    add("BM_ChannelsFloor/order:2/both", channelsFloor<FloorPart::both>);
#endif
    for (const Config& c : sweep) {
        if (c.frame == 1) add("BM_Filter/" + c.label(), filter, c);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
