#include "tools/validate/run_case.h"

#include <bit>
#include <memory>
#include <set>
#include <span>
#include <sstream>

#include "standin/mx/mxruntime.h"
#include "tests/support/bits.h"
#include "tools/validate/faults.h"
#include "tools/module/messages.h"

namespace ombreluxa::cli::validation {

namespace {

std::string hexOf(double v)
{
    std::ostringstream os;
    os << "0x" << std::hex << std::bit_cast<uint64_t>(v) << std::dec << " (" << v << ")";
    return os.str();
}

// Every double of the case that reaches the filter: the NaNs among them are the ones an output
// NaN may carry (tests/support/bits.h).
std::vector<uint64_t> nansOf(const DrawnCase& c)
{
    std::vector<double> inputs;
    auto add = [&](const DrawnArray& a) {
        for (const Value& v : a.values) {
            inputs.push_back(v.re);
            inputs.push_back(v.im);
        }
    };
    add(c.num);
    add(c.den);
    add(c.ic);
    for (const Event& e : c.events) {
        inputs.insert(inputs.end(), e.frame.begin(), e.frame.end());
        add(e.num);
        add(e.den);
    }
    return bits::nansFrom(inputs);
}

// An array sent as an update, as the block keeps it: in the registered complexity.
CoefficientValues asRegistered(const DrawnArray& sent, const DrawnArray& registered)
{
    CoefficientValues c = sent.coefficients();
    c.complex = registered.complex;
    return c;
}

std::vector<Value> icValues(const DrawnArray& ic)
{
    std::vector<Value> v = ic.values;
    if (!ic.complex)
        for (Value& x : v) x.im = 0.0;
    return v;
}

// Ends a run: a failed check, or (with fault hooks) an error that stops the run as stated.
struct Stop {};

class Runner {
public:
    Runner(host::Simulation& sim, const DrawnCase& drawn, CaseResult& result, bool faulted)
        : sim_(sim), drawn_(drawn), result_(result), faulted_(faulted), nans_(nansOf(drawn))
    {
    }

    // Set-up and start; false when the case ended there (a predicted refusal, a stop, a failure).
    bool begin()
    {
        try {
            return setUp() && start();
        } catch (const Stop&) {
            return false;
        }
    }

    // Event i of the schedule; false once the case has ended.
    bool event(std::size_t i)
    {
        try {
            where_ = "event " + std::to_string(i);
            const Event& e = drawn_.events[i];
            switch (e.kind) {
            case Event::Kind::step: step(e); break;
            case Event::Kind::tune: tune(e); break;
            case Event::Kind::reset: reset(); break;
            case Event::Kind::update: update(e); break;
            }
            return true;
        } catch (const Stop&) {
            return false;
        }
    }

    void run()
    {
        if (!begin()) return;
        for (std::size_t i = 0; i < drawn_.events.size(); ++i)
            if (!event(i)) return;
    }

private:
    [[noreturn]] void fail(const std::string& what)
    {
        if (result_.passed) {
            result_.passed = false;
            result_.failure = where_ + ": " + what;
        }
        throw Stop{};
    }

    // A message the block gave at the call with this method code. True when it is the refusal
    // predicted; otherwise the run ends, as a failure unless fault injection explains it.
    bool blockError(const host::BlockError& e, int32_t code, std::optional<std::string_view> expected)
    {
        const std::string text = e.what();
        result_.figures.messages.push_back(text);
        if (!message::isKnown(text))
            fail("a message that is not the block's: \"" + text + "\" (method " + std::to_string(e.code()) + ")");
        if (expected && text == *expected && e.code() == code)
            return true;
        if (faulted_) {
            result_.stoppedBy = text;
            result_.figures.outcome = CaseFigures::Outcome::stopped;
            checkWrittenSoFar();
            throw Stop{};
        }
        fail("method " + std::to_string(e.code()) + " reported \"" + text + "\"" +
             (expected ? "; expected \"" + std::string(*expected) + "\" from method " + std::to_string(code)
                       : std::string("; expected no message")));
    }

    void hostError(const host::HostError& e)
    {
        if (faulted_) {
            result_.stoppedBy = std::string("host: ") + e.what();
            result_.figures.outcome = CaseFigures::Outcome::stopped;
            checkWrittenSoFar();
            throw Stop{};
        }
        fail(std::string("host error: ") + e.what());
    }

    // A run stopped by a fault: the states are still those of the last call that succeeded,
    // and no guard zone was touched.
    void checkWrittenSoFar()
    {
        checkGuards();
        if (reference_) checkDelayBuf();
    }

    void checkGuards()
    {
        if (!sim_.record().guardsIntact()) fail("a guard zone around a signal or DelayBuf was written");
    }

    void checkDelayBuf()
    {
        const std::vector<double> want = reference_->delayBuf();
        const std::span<const double> got = sim_.delayBuf();
        if (got.size() != want.size())
            fail("DelayBuf holds " + std::to_string(got.size()) + " doubles, expected " + std::to_string(want.size()));
        for (std::size_t i = 0; i < want.size(); ++i)
            if (!bits::sameUnderNanRule(got[i], want[i], nans_))
                fail("DelayBuf double " + std::to_string(i) + ": module " + hexOf(got[i]) + ", reference " +
                     hexOf(want[i]));
    }

    bool setUp()
    {
        where_ = "set-up";
        try {
            sim_.setUp();
        } catch (const host::BlockError& e) {
            if (blockError(e, host::methodCode::directCall, drawn_.sizesRefusal)) {
                result_.figures.outcome = CaseFigures::Outcome::refusedAtSetUp;
                return false;
            }
        } catch (const host::HostError& e) {
            hostError(e);
        }
        if (drawn_.sizesRefusal)
            fail("the direct call accepted the parameters; expected \"" + std::string(*drawn_.sizesRefusal) + "\"");
        if (!faulted_) checkDeclarations();
        return true;
    }

    // What the block declared for this input and these parameters.
    void checkDeclarations()
    {
        const int32_t width = drawn_.channels * drawn_.frameLength;
        const int32_t slots = drawn_.channels * (drawn_.states() + 1);
        if (sim_.width() != width)
            fail("input width " + std::to_string(sim_.width()) + ", expected " + std::to_string(width));
        if (sim_.outputComplexity() != (drawn_.anyComplex() ? 1 : 0))
            fail("output complexity " + std::to_string(sim_.outputComplexity()));
        if (sim_.delayBufWidth() != slots)
            fail("DelayBuf width " + std::to_string(sim_.delayBufWidth()) + ", expected " + std::to_string(slots));
        if (sim_.delayBufComplex() != drawn_.anyComplex())
            fail(std::string("DelayBuf ") + (sim_.delayBufComplex() ? "complex" : "real") + ", expected otherwise");
        if (sim_.sampleTime() != drawn_.signal.period) fail("the sample time did not resolve to the period");
    }

    bool start()
    {
        where_ = "start";
        try {
            sim_.start();
        } catch (const host::BlockError& e) {
            if (blockError(e, host::methodCode::start, drawn_.startRefusal)) {
                result_.figures.outcome = CaseFigures::Outcome::refusedAtStart;
                checkGuards();
                return false;
            }
        } catch (const host::HostError& e) {
            hostError(e);
        }
        if (drawn_.startRefusal)
            fail("mdlStart accepted; expected \"" + std::string(*drawn_.startRefusal) + "\"");
        reference_.emplace(drawn_.channels, drawn_.frameLength, drawn_.dataComplex(), drawn_.num.coefficients(),
                           drawn_.den.coefficients());
        reference_->initialize(icValues(drawn_.ic));
        checkDelayBuf();
        checkGuards();
        return true;
    }

    void step(const Event& e)
    {
        std::span<const double> out;
        try {
            out = sim_.step(e.frame);
        } catch (const host::BlockError& err) {
            blockError(err, host::methodCode::outputs, std::nullopt);
        } catch (const host::HostError& err) {
            hostError(err);
        }
        ++result_.figures.steps;
        std::vector<double> want(reference_->outputDoubles());
        reference_->run(e.frame, want);
        if (out.size() != want.size())
            fail("the output holds " + std::to_string(out.size()) + " doubles, expected " + std::to_string(want.size()));
        const std::size_t perValue = reference_->outputComplex() ? 2 : 1;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const std::size_t v = i / perValue;
            const std::string at = "output double " + std::to_string(i) + " (channel " +
                                   std::to_string(v / static_cast<std::size_t>(drawn_.frameLength)) + ", sample " +
                                   std::to_string(v % static_cast<std::size_t>(drawn_.frameLength)) + ")";
            if (!drawn_.inPlace && bits::same(out[i], host::HostRecord::unwrittenMarker()))
                fail(at + " left unwritten");
            if (!bits::sameUnderNanRule(out[i], want[i], nans_))
                fail(at + ": module " + hexOf(out[i]) + ", reference " + hexOf(want[i]));
        }
        result_.figures.values += static_cast<int64_t>(want.size());
        if (!drawn_.inPlace) {
            const std::span<const double> in = sim_.record().inputSignal();
            for (std::size_t i = 0; i < e.frame.size(); ++i)
                if (!bits::same(in[i], e.frame[i])) fail("input double " + std::to_string(i) + " was written");
        }
        checkGuards();
        checkDelayBuf();
    }

    void tune(const Event& e)
    {
        try {
            sim_.tune(e.num.make(), e.den.make());
        } catch (const host::BlockError& err) {
            if (blockError(err, host::methodCode::checkParameters, e.refusal)) {
                ++result_.figures.tuningsRefused;
                checkDelayBuf();
                return;
            }
        } catch (const host::HostError& err) {
            hostError(err);
        }
        if (e.refusal) fail("a tuning was accepted; expected \"" + std::string(*e.refusal) + "\"");
        ++result_.figures.tuningsAccepted;
        reference_->setCoefficients(e.num.coefficients(), e.den.coefficients());
        checkDelayBuf();
        checkGuards();
    }

    // An update without the check: the block takes it (converted to its registered type and
    // complexity) or refuses it at mdlProcessParameters, which ends the simulation.
    void update(const Event& e)
    {
        try {
            sim_.update(e.num.make(), e.den.make());
        } catch (const host::BlockError& err) {
            if (blockError(err, host::methodCode::processParameters, e.refusal)) {
                checkGuards();
                throw Stop{};
            }
        } catch (const host::HostError& err) {
            hostError(err);
        }
        if (e.refusal) fail("an update was taken; expected \"" + std::string(*e.refusal) + "\"");
        ++result_.figures.updates;
        reference_->setCoefficients(asRegistered(e.num, drawn_.num), asRegistered(e.den, drawn_.den));
        checkDelayBuf();
        checkGuards();
    }

    void reset()
    {
        try {
            sim_.initializeConditions();
        } catch (const host::BlockError& err) {
            blockError(err, host::methodCode::initializeConditions, std::nullopt);
        } catch (const host::HostError& err) {
            hostError(err);
        }
        ++result_.figures.resets;
        reference_->initialize(icValues(drawn_.ic));
        checkDelayBuf();
        checkGuards();
    }

    host::Simulation& sim_;
    const DrawnCase& drawn_;
    CaseResult& result_;
    bool faulted_;
    std::vector<uint64_t> nans_;
    std::string where_;
    std::optional<ReferenceFilter> reference_;
};

}  // namespace

namespace {

// The ledger back where it was before the case, once every host object is gone.
void checkLedger(const mxLedger& before, CaseResult& result)
{
    const mxLedger after = mxRuntimeLedger();
    if (result.passed && (after.liveBlocks != before.liveBlocks || after.liveBytes != before.liveBytes ||
                          after.liveArrays != before.liveArrays)) {
        result.passed = false;
        result.failure = "the ledger is not balanced: " + std::to_string(after.liveBlocks - before.liveBlocks) +
                         " blocks, " + std::to_string(after.liveBytes - before.liveBytes) + " bytes, " +
                         std::to_string(after.liveArrays - before.liveArrays) + " arrays left live";
    }
}

void terminateChecked(host::Simulation& sim, CaseResult& result, const std::string& who)
{
    try {
        sim.terminate();
    } catch (const host::BlockError& e) {
        if (result.passed) {
            result.passed = false;
            result.failure = who + "mdlTerminate reported \"" + e.what() + "\"";
        }
    }
}

// Several instances in one host, their events interleaved as drawn.
CaseResult runInterleaved(const host::Module& module, const DrawnCase& drawn)
{
    std::vector<const DrawnCase*> all{&drawn};
    for (const DrawnCase& c : drawn.companions) all.push_back(&c);
    const std::size_t n = all.size();
    CaseResult merged;
    const mxLedger before = mxRuntimeLedger();
    {
        std::vector<std::unique_ptr<host::Simulation>> sims;
        std::vector<CaseResult> results(n);
        std::vector<std::unique_ptr<Runner>> runners;
        for (std::size_t j = 0; j < n; ++j) {
            const DrawnCase& c = *all[j];
            sims.push_back(std::make_unique<host::Simulation>(module, c.signal, c.num.make(), c.den.make(), c.ic.make(),
                                                              host::SimulationOptions{c.inPlace}));
            runners.push_back(std::make_unique<Runner>(*sims[j], c, results[j], false));
        }
        std::vector<bool> active(n);
        for (std::size_t j = 0; j < n; ++j) active[j] = runners[j]->begin();
        std::vector<std::size_t> next(n, 0);
        for (const int32_t who : drawn.interleaving) {
            const auto j = static_cast<std::size_t>(who);
            if (active[j]) active[j] = runners[j]->event(next[j]);
            ++next[j];
        }
        for (std::size_t j = 0; j < n; ++j) {
            const std::string who = "instance " + std::to_string(j) + ": ";
            terminateChecked(*sims[j], results[j], who);
            const CaseResult& r = results[j];
            if (!r.passed && merged.passed) {
                merged.passed = false;
                merged.failure = r.failure.rfind("instance ", 0) == 0 ? r.failure : who + r.failure;
            }
            CaseFigures& f = merged.figures;
            f.steps += r.figures.steps;
            f.values += r.figures.values;
            f.tuningsAccepted += r.figures.tuningsAccepted;
            f.tuningsRefused += r.figures.tuningsRefused;
            f.resets += r.figures.resets;
            f.updates += r.figures.updates;
            f.messages.insert(f.messages.end(), r.figures.messages.begin(), r.figures.messages.end());
            if (j == 0) f.outcome = r.figures.outcome;
        }
        merged.figures.instances = static_cast<int32_t>(n);
    }
    checkLedger(before, merged);
    return merged;
}

}  // namespace

CaseResult runCase(const host::Module& module, const DrawnCase& drawn, const FaultHooks* faults)
{
    CaseResult result;
    const mxLedger before = mxRuntimeLedger();
    {
        host::Simulation sim(module, drawn.signal, drawn.num.make(), drawn.den.make(), drawn.ic.make(),
                             host::SimulationOptions{drawn.inPlace});
        if (faults && faults->arm) faults->arm(sim.record());
        Runner(sim, drawn, result, faults != nullptr).run();
        terminateChecked(sim, result, "");
        if (faults && faults->disarm) faults->disarm();
        const mxLedger terminated = mxRuntimeLedger();
        if (result.passed && terminated.persistentBlocks != before.persistentBlocks) {
            result.passed = false;
            result.failure = std::to_string(terminated.persistentBlocks - before.persistentBlocks) +
                             " persistent blocks left after mdlTerminate";
        }
    }
    checkLedger(before, result);
    return result;
}

CaseResult runDrawnCase(const host::Module& module, const DrawnCase& drawn)
{
    if (!drawn.companions.empty()) return runInterleaved(module, drawn);
    if (!drawn.fault) return runCase(module, drawn);
    bool reached = false;
    const FaultHooks hooks = faultHooks(*drawn.fault, reached);
    CaseResult result = runCase(module, drawn, &hooks);
    result.figures.faultArmed = true;
    result.figures.faultReached = reached;
    result.figures.fault = drawn.fault->describe();
    if (!result.passed || !result.stoppedBy) return result;
    const std::set<std::string>& stated = statedMessages(*drawn.fault);
    if (!reached) {
        result.passed = false;
        result.failure = "the run stopped with \"" + *result.stoppedBy + "\" though the fault (" +
                         drawn.fault->describe() + ") never struck";
    } else if (stated.count(*result.stoppedBy) == 0) {
        result.passed = false;
        result.failure = "the fault (" + drawn.fault->describe() + ") ended the run with \"" + *result.stoppedBy +
                         "\", which is not its stated message";
    }
    return result;
}

}  // namespace ombreluxa::cli::validation
