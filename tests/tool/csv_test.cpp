// CSV signals: lines, values, comments, the whole-signal complexity decided by a first pass,
// and the line numbers of malformed input.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/io/csv.h"
#include "tools/errors.h"

namespace ombreluxa::cli {
namespace {

// A line that must parse. Empty `values` stands for a line without data, which is a success and
// not an error.
struct LineCase {
    const char* line;
    std::vector<Complex> values;
};

TEST(CsvLine, Parses)
{
    const LineCase cases[] = {
        {"", {}},
        {"   \t", {}},
        {"# a comment", {}},
        {"1", {1}},
        {"1,2", {1, 2}},
        {" 1 , -2.5 ", {1, -2.5}},
        {"1+2i,3-4i,5i", {{1, 2}, {3, -4}, {0, 5}}},
        {"1, 2 # trailing comment", {1, 2}},
        {"1e-3,inf\r", {1e-3, std::numeric_limits<double>::infinity()}},
    };
    for (const LineCase& c : cases) {
        std::vector<Value> values;
        CsvLineError error;
        ASSERT_TRUE(parseCsvLine(c.line, values, error)) << c.line << ": cell " << error.cell;
        ASSERT_EQ(values.size(), c.values.size()) << c.line;
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i].number, c.values[i]) << c.line;
    }
}

struct BadCell {
    const char* line;
    std::size_t cell;
    const char* text;
};

TEST(CsvLine, MalformedValueGivesItsCell)
{
    const BadCell cases[] = {
        {"1,,2", 2, ""}, {",1", 1, ""}, {"1,", 2, ""}, {"1,abc", 2, "abc"}, {"1, 2x ", 2, "2x"}, {"1 2", 1, "1 2"},
        {"1+2", 1, "1+2"},
    };
    for (const BadCell& c : cases) {
        std::vector<Value> values;
        CsvLineError error;
        EXPECT_FALSE(parseCsvLine(c.line, values, error)) << c.line;
        EXPECT_EQ(error.cell, c.cell) << c.line;
        EXPECT_EQ(error.text, c.text) << c.line;
    }
}

struct DelimitedCase {
    char delimiter;
    const char* line;
    std::vector<Complex> values;  // empty with cell > 0: malformed
    std::size_t cell;
};

TEST(CsvLine, OtherDelimitersSplitTheirCells)
{
    const DelimitedCase cases[] = {
        {';', "1; -2.5;3i", {1, -2.5, {0, 3}}, 0},
        {';', "1,5;2", {}, 1},  // the comma of a decimal comma is no part of a number
        {';', "1;;2", {}, 2},
        {'\t', "1\t 2 \t3", {1, 2, 3}, 0},
        {'\t', "1\t\t2", {}, 2},
        {' ', "  1\t 2   3 # comment", {1, 2, 3}, 0},  // runs of blanks, as numpy.savetxt writes
        {' ', "1 2,3", {}, 2},
        {',', "1;2", {}, 1},
    };
    for (const DelimitedCase& c : cases) {
        std::vector<Value> values;
        CsvLineError error;
        const bool parsed = parseCsvLine(c.line, values, error, c.delimiter);
        EXPECT_EQ(parsed, c.cell == 0) << c.line;
        if (!parsed) {
            EXPECT_EQ(error.cell, c.cell) << c.line;
            continue;
        }
        ASSERT_EQ(values.size(), c.values.size()) << c.line;
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i].number, c.values[i]) << c.line;
    }
    EXPECT_EQ(splitHeaderLine(" \"a, b\" ;c ; # names", ';'), (std::vector<std::string>{"a, b", "c", ""}));
    EXPECT_EQ(delimiterNamed("tab"), '\t');
    EXPECT_EQ(delimiterNamed("space"), ' ');
    EXPECT_EQ(delimiterNamed(";"), ';');
    EXPECT_EQ(delimiterNamed("|"), '\0');
}

class CsvFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("ombreluxa-csv-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Returns the path to hand to `CsvSource`. The name is fixed, so a second call in a test
    // replaces the earlier file.
    std::string write(const std::string& text)
    {
        const std::string path = (dir_ / "in.csv").string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Every row of the file, as the second pass streams it, in reads of `chunk` rows.
    static std::vector<double> readAll(CsvSource& source, std::size_t chunk)
    {
        std::vector<double> all;
        // `read` counts rows while the buffer counts doubles, so both sizes are scaled by
        // `valuesPerRow`, which is twice the channels for a complex signal.
        std::vector<double> buf(chunk * valuesPerRow(source.info()));
        // A return of 0 ends the signal. The last read may be short, so only its n rows are
        // copied: three rows in chunks of 2 arrive as 2 and 1, and the rest of the buffer is
        // stale.
        while (const std::size_t n = source.read(chunk, buf))
            all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n * valuesPerRow(source.info())));
        return all;
    }

    std::filesystem::path dir_;
};

TEST_F(CsvFile, ShapeComesFromTheFirstPass)
{
    CsvSource source(write("# two channels\n\n1,2\r\n3,4\n\n5,6"));  // CRLF, blank lines, no final newline
    EXPECT_EQ(source.info().channels, 2);
    EXPECT_EQ(source.info().rows, 3);
    EXPECT_FALSE(source.info().complex);
    EXPECT_EQ(readAll(source, 2), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST_F(CsvFile, OneLateComplexValueMakesTheWholeSignalComplex)
{
    // The `6i` in the last row is known before the first read, so even row one comes as pairs of
    // real and imaginary part: 1, 0, 2, 0.
    CsvSource source(write("1,2\n3,4\n5,6i\n"));
    EXPECT_TRUE(source.info().complex);
    EXPECT_EQ(readAll(source, 1), (std::vector<double>{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 6}));
}

TEST_F(CsvFile, MalformedLinesNameTheirLineNumber)
{
    const std::pair<const char*, const char*> cases[] = {
        {"1,2\n# fine\n3\n", ":3: 1 value where line 1 has 2"},
        {"\n1\n2\n3,4,5\n", ":4: 3 values where line 2 has 1"},
        {"left\n1,2\n", ":2: 2 values where the header on line 1 names 1 column"},
        {"1\n2\nx\n", ":3: cell 1, \"x\", is not a number"},
        {"1\n2,\n", ":2: cell 2 is empty, where a number belongs"},
    };
    for (const auto& [text, expected] : cases) {
        const std::string path = write(text);
        try {
            CsvSource source(path);
            ADD_FAILURE() << "no error for " << text;
        } catch (const IoError& e) {
            EXPECT_EQ(std::string(e.what()), path + expected);
        }
    }
}

TEST_F(CsvFile, EmptyInputIsOneChannelWithoutRows)
{
    // One channel instead of none, so a row still has a width for callers that size buffers by it.
    CsvSource source(write("# nothing\n\n"));
    EXPECT_EQ(source.info().channels, 1);
    EXPECT_EQ(source.info().rows, 0);
    std::vector<double> buf(4);
    EXPECT_EQ(source.read(4, buf), 0u);
}

TEST_F(CsvFile, MissingFileIsAnIoError) { EXPECT_THROW(CsvSource((dir_ / "absent.csv").string()), IoError); }

TEST_F(CsvFile, LineLongerThanTheLimitIsAnIoError)
{
    std::string text = "1\n";
    // The padding is only blanks before a valid 2, so nothing but the length can make this line
    // fail.
    text.append(LineReader::maxLineBytes + 10, ' ');
    text += "2\n";
    try {
        CsvSource source(write(text));
        ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find(":2: line longer than 64 MiB"), std::string::npos) << e.what();
    }
}

TEST(CsvRow, FormatsRealAndComplexRows)
{
    std::string out;
    const double real[] = {1, -0.5, 0.1};
    appendCsvRow(out, real, 3, false);
    const double complex[] = {1, 2, 0.5, -0.0};
    // The count is of channels, so 2 takes all four doubles. Rows are appended to `out`, each with
    // its newline, and the negative zero keeps its sign as `-0i`.
    appendCsvRow(out, complex, 2, true);
    EXPECT_EQ(out, "1,-0.5,0.1\n1+2i,0.5-0i\n");
}

}  // namespace
}  // namespace ombreluxa::cli
