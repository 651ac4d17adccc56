// The validator's own model of the filter: the per-sample equations of a direct-form II
// transposed filter written out for each of the four combinations of real and complex data and
// coefficients, with the operations grouped exactly as the block defines them, so that its
// results can be held to the module's bit for bit. It shares no code with the module.
//
// State layout, as DelayBuf holds it: channel i owns m + 1 slots from slot i * (m + 1); the
// first m are its states, the last a zero slot that the update of the last state reads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ombreluxa::cli::validation {

struct Value {
    double re = 0.0;
    double im = 0.0;
};

// One coefficient array as the filter uses it: imaginary parts 0 when the array is real.
struct CoefficientValues {
    std::vector<Value> values;
    bool complex = false;
};

class ReferenceFilter {
public:
    ReferenceFilter(int32_t channels, int32_t frameLength, bool dataComplex, CoefficientValues num,
                    CoefficientValues den);

    // New coefficients of the same lengths; the states stay.
    void setCoefficients(CoefficientValues num, CoefficientValues den);

    // The states from the initial conditions: none (all 0), one value for every state, m values
    // for every channel, or m per channel one channel after another; zero slots 0.
    void initialize(std::span<const Value> ic);

    // Filters one frame (channels * frameLength values, one double each or a (re, im) pair when
    // the data is complex) into y (same count of values, pairs when outputComplex()).
    void run(std::span<const double> x, std::span<double> y);

    int32_t states() const { return m_; }
    bool outputComplex() const { return dataComplex_ || coeffsComplex_; }
    std::size_t inputDoubles() const;
    std::size_t outputDoubles() const;
    // DelayBuf as the block should hold it: slots of one double, or pairs when outputComplex().
    std::vector<double> delayBuf() const;

private:
    void stepRealReal(Value* z, double x, double& y) const;
    void stepComplexData(Value* z, Value x, Value& y) const;
    void stepComplexCoeffs(Value* z, double x, Value& y) const;
    void stepComplexComplex(Value* z, Value x, Value& y) const;

    int32_t channels_;
    int32_t frame_;
    bool dataComplex_;
    bool coeffsComplex_ = false;
    int32_t nb_ = 0;
    int32_t na_ = 0;
    int32_t m_ = 0;
    std::vector<Value> b_;
    std::vector<Value> a_;
    std::vector<Value> z_;  // channels * (m + 1)
};

}  // namespace ombreluxa::cli::validation
