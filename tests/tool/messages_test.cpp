// ombreluxa-sim's messages end to end: each starts with "ombreluxa-sim: " and says where it
// arose (the option, the file and line, the tuning step, the step), the block's own text
// verbatim after it; usage errors are in the tool's own words and end with a pointer to --help.
#include "tests/tool/cli_fixture.h"

namespace {

using namespace ombreluxa_cli_test;

struct Message {
    std::vector<std::string> args;
    const char* input;  // standard input
    int status;
    std::string err;  // standard error, whole
};

TEST_F(Cli, MessagesNameTheProgramAndWhereTheyArose)
{
    const std::string h = "; see ombreluxa-sim --help\n";
    const Message cases[] = {
        // the command line, in the tool's own words
        {{"--gain", "2", "five.csv"}, "", 2, "ombreluxa-sim: unknown option --gain" + h},
        {{"--num", "1", "--den", "1", "--frame", "two", "five.csv"}, "", 2,
         "ombreluxa-sim: --frame two: expected a whole number" + h},
        {{"--num", "1", "--den", "1", "--frame", "1.5"}, "", 2, "ombreluxa-sim: --frame 1.5: expected a whole number" + h},
        {{"--num", "1", "--den", "1", "--sample-time", "fast"}, "", 2,
         "ombreluxa-sim: --sample-time fast: expected a number" + h},
        {{"--num", "1", "--den"}, "", 2, "ombreluxa-sim: --den needs a value (VEC)" + h},
        // a file named without its '@'
        {{"--num", "five.csv", "--den", "1"}, "", 2,
         "ombreluxa-sim: --num \"five.csv\": malformed vector literal at position 1: expected a number; to read the "
         "file five.csv, write @five.csv" + h},
        {{"--num", "1", "--den", "1", "--tune", "1:DEN=five.csv", "five.csv"}, "", 2,
         "ombreluxa-sim: --tune 1:DEN \"five.csv\": malformed vector literal at position 1: expected a number; to "
         "read the file five.csv, write @five.csv" + h},
        {{"--num", "1", "--den", "1", "five.csv", "six.csv"}, "", 2,
         "ombreluxa-sim: one input file at most: five.csv and six.csv" + h},
        {{"-x", "--num", "1"}, "", 2, "ombreluxa-sim: unknown option -x" + h},
        {{"validate", "--bogus"}, "", 2, "ombreluxa-sim: unknown option --bogus of validate" + h},
        {{"validate", "five.csv"}, "", 2, "ombreluxa-sim: validate takes no file: five.csv" + h},
        {{"validate", "--cases", "-1"}, "", 2, "ombreluxa-sim: --cases must be 0 or more" + h},
        {{"validate", "--cases", "x"}, "", 2, "ombreluxa-sim: --cases x: expected a whole number" + h},
        {{"validate", "--case", "-2"}, "", 2, "ombreluxa-sim: --case must be 0 or more" + h},
        {{"validate", "--faults", "1.5"}, "", 2, "ombreluxa-sim: --faults must be a share from 0 to 1" + h},
        {{"validate", "--faults", "nan"}, "", 2, "ombreluxa-sim: --faults must be a share from 0 to 1" + h},
        {{"validate", "--time-limit", "0"}, "", 2, "ombreluxa-sim: --time-limit must be more than 0 seconds" + h},
        {{"--den", "1", "five.csv"}, "", 2, "ombreluxa-sim: --num is required (or --sos)" + h},
        {{"--num", "1", "--den", "1", "--ic", "1", "--ic", "2", "five.csv"}, "", 2,
         "ombreluxa-sim: --ic given 2 times; give it once" + h},
        {{"validate", "--cases", "1", "--cases", "2"}, "", 2, "ombreluxa-sim: --cases given 2 times; give it once" + h},
        {{"--num", "1", "--den", "1", "--frame", "0"}, "", 2, "ombreluxa-sim: --frame must be at least 1" + h},
        // a negative value is a value, not an option (and a first DEN coefficient the block takes as 1)
        {{"--num", "1", "--den", "-1", "five.csv"}, "", 0,
         "ombreluxa-sim: note: the block takes a first DEN coefficient of -1 as 1 (--den); lfilter and Octave's "
         "filter divide NUM and DEN by it instead, which gives another filter; --normalize does that division "
         "before the block sees them\n"},
        // warnings and notes, one of a kind each
        {{"--num", "1", "--den", "1", "--tune", "3:NUM=2"}, "1\n", 0,
         "ombreluxa-sim: warning: --tune at step 3 not applied: the signal has 1 step\n"},
        {{"--num", "1", "--den", "1", "--frame", "2"}, "1\n2\n3\n", 0,
         "ombreluxa-sim: note: the last frame had 1 of 2 rows; 1 zero row was filtered after it and not written\n"},
        // the block's refusals: where, then its text verbatim
        {{"--num", "[]", "--den", "1", "five.csv"}, "", 1, "ombreluxa-sim: --num: Numerator must be a non-empty vector\n"},
        {{"--num", "1", "--den", "[0 1]", "five.csv"}, "", 1,
         "ombreluxa-sim: --den: First denominator coefficient must be nonzero\n"},
        {{"--num", "[1 2]", "--den", "1", "--ic", "[1 2 3]", "five.csv"}, "", 1,
         "ombreluxa-sim: --ic: Initial condition vector has incorrect dimensions; for this filter and 1 channel, --ic "
         "takes 0 values (every state 0) or 1 (every state), not 3\n"},
        {{"--num", "1", "--den", "1", "--sample-time", "0", "five.csv"}, "", 1,
         "ombreluxa-sim: --sample-time: Input to block must have a discrete sample time\n"},
        {{"--num", "[1 0.5]", "--den", "[1 -0.5]", "--tune", "2:DEN=[0 1]", "-o", "o.csv", "five.csv"}, "", 1,
         "ombreluxa-sim: --tune at step 2: First denominator coefficient must be nonzero\n"},
        {{"--num", "[1 0.5]", "--den", "[1 -0.5]", "--frame", "2", "--tune", "1:NUM=[1 2 3]", "-o", "o.csv", "five.csv"},
         "", 1,
         "ombreluxa-sim: --tune at step 1: Numerator cannot change its number of elements or its complexity during a "
         "simulation\n"},
        // files: the file and line, or the option and path
        {{"--num", "1", "--den", "1", "bad.csv"}, "", 3, "ombreluxa-sim: bad.csv:2: cell 2, \"x\", is not a number\n"},
        {{"--num", "1", "--den", "1"}, "1\n2\n3,4\n", 3, "ombreluxa-sim: standard input:3: 2 values where line 1 has 1\n"},
        {{"--num", "1", "--den", "1"}, "1,2\n3\n", 3, "ombreluxa-sim: standard input:2: 1 value where line 1 has 2\n"},
        {{"--num", "1", "--den", "1"}, "a\n1,2\n", 3,
         "ombreluxa-sim: standard input:2: 2 values where the header on line 1 names 1 column\n"},
        {{"--num", "1", "--den", "1", "-o", "no/o.csv", "five.csv"}, "", 3,
         "ombreluxa-sim: -o no/o.csv: cannot create a file in no: No such file or directory\n"},
        {{"--num", "1", "--den", "1", "--final-states", "five.csv", "five.csv"}, "", 3,
         "ombreluxa-sim: --final-states five.csv: is the input file; one file cannot be both\n"},
        {{"validate", "--cases", "1", "--log", "no/v.log"}, "", 3,
         "ombreluxa-sim: --log no/v.log: cannot open: No such file or directory\n"},
    };
    writeFile(path("five.csv"), "1\n2\n3\n4\n5\n");
    writeFile(path("bad.csv"), "1\n2,x\n");
    for (const Message& c : cases) {
        const Outcome r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << describe(c.args) << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << describe(c.args);
    }
}

}  // namespace
