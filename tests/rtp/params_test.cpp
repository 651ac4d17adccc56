// The index check and the six queries on the host's run-time parameter slots.
#include <climits>
#include <functional>

#include "tests/rtp/fixture.h"

namespace ombreluxa::test {
namespace {

// Tests the index check by itself, then the queries that depend on it, against records put
// straight into the host's slots. declare has to make the slots before place can fill one, and
// place skips block registration, so a test can choose dimensions that no array could have. Tables
// drive most of the work: each query is run in each situation that should give its error value,
// and the element count is run over its limits. A message left in S.errorStatus makes the queries
// answer with their error values, so the loops set that field before each case.
constexpr const char* kNumElementsInvalid =
    "In getRunTimeParamNumElements: Dimensions give no valid signed 32-bit number of elements.";

class RtpQueries : public RtpTest {
protected:
    // Places a record in a slot through the host service, as a registration would. The data
    // buffer (if any) comes from slMalloc so that mdlTerminate releases it.
    void place(int32_t slot, std::vector<int32_t> dims, int32_t bytes = 0)
    {
        // Kept in a member so that rec.dims points at live storage during the service call; the
        // host makes its own copy. An empty vector gives a record with numDims 0.
        dims_ = std::move(dims);
        ParamRec rec{};
        rec.numDims = static_cast<int32_t>(dims_.size());
        rec.dims = dims_.data();
        rec.dataTypeId = dataTypeInt16;
        rec.isComplex = true;
        // The byte count is the caller's to work out: dimensions {1, 5} of complex int16 need 5
        // elements of 2 parts of 2 bytes, which is 20.
        rec.data = bytes > 0 ? slMalloc(&S, bytes) : nullptr;
        rec.numDlgParamIndices = 1;
        rec.dlgParamIndices = &dlgIndex_;
        // Fails unless declare has already made more than slot slots.
        ASSERT_NE(0, info.runTimeParamFcn(&S, 1, slot, &rec));
    }

private:
    std::vector<int32_t> dims_;
    int32_t dlgIndex_ = 2;
};

// A null message marks an index that must be accepted.
struct IndexCase {
    int32_t slots;
    int32_t index;
    const char* message;
};

// An index is valid from 0 up to slots - 1, so with no slots none is. The row {0, -1} breaks both
// bounds and reports the negative one, so the sign is tested first.
constexpr IndexCase kIndexCases[] = {
    {3, 0, nullptr},      {3, 2, nullptr},           {3, -1, kIndexNegative}, {3, INT32_MIN, kIndexNegative},
    {3, 3, kIndexExceeds}, {3, INT32_MAX, kIndexExceeds}, {0, 0, kIndexExceeds},  {0, -1, kIndexNegative},
};

TEST_F(RtpQueries, IndexCheckSetsItsTwoMessagesInTheRootRecord)
{
    // A record whose root is another: the status lands in the root only.
    SimStruct child = S;
    // The copy still has root pointing at S. Its own status starts as null, so a message written
    // to the wrong record would show.
    child.errorStatus = nullptr;
    for (const IndexCase& c : kIndexCases) {
        SCOPED_TRACE(testing::Message() << c.slots << " slots, index " << c.index);
        S.errorStatus = nullptr;
        declare(c.slots);
        // declare changes S alone and child was copied before it ran, so child would otherwise
        // keep its old slot count.
        child.numRunTimeParams = S.numRunTimeParams;
        checkRunTimeParamIndex(&child, c.index);
        if (c.message == nullptr) {
            EXPECT_EQ(S.errorStatus, nullptr);
        } else {
            EXPECT_STREQ(S.errorStatus, c.message);
        }
        EXPECT_EQ(child.errorStatus, nullptr);
    }
}

TEST_F(RtpQueries, IndexMessageReplacesAnEarlierOneAndAValidIndexKeepsIt)
{
    declare(3);
    const char* earlier = "earlier";
    S.errorStatus = earlier;
    checkRunTimeParamIndex(&S, 1);
    // Compares the pointers, not the text: a valid index must leave the field untouched.
    EXPECT_EQ(S.errorStatus, earlier);
    checkRunTimeParamIndex(&S, -1);
    EXPECT_STREQ(S.errorStatus, kIndexNegative);
}

// Each query with a test of whether it returned its error value.
struct Query {
    const char* name;
    std::function<bool(SimStruct*, int32_t)> givesErrorValue;
};

// 0 and false are also legal answers of a good record, so the value alone does not tell a failure
// from a result; errorStatus has to be read as well.
const Query kQueries[] = {
    {"data", [](SimStruct* s, int32_t i) { return getRunTimeParamData(s, i) == nullptr; }},
    {"dataTypeId", [](SimStruct* s, int32_t i) { return getRunTimeParamDataTypeId(s, i) == dataTypeInvalid; }},
    {"complexity", [](SimStruct* s, int32_t i) { return !getRunTimeParamComplexity(s, i); }},
    {"numElements", [](SimStruct* s, int32_t i) { return getRunTimeParamNumElements(s, i) == 0; }},
    {"numDlgParams", [](SimStruct* s, int32_t i) { return getRunTimeParamNumDlgParams(s, i) == 0; }},
    {"dlgParamIndices", [](SimStruct* s, int32_t i) { return getRunTimeParamDlgParamIndices(s, i) == nullptr; }},
};

TEST_F(RtpQueries, EveryQueryGivesItsErrorValueOnABadIndexAPendingMessageOrAnEmptySlot)
{
    declare(3);
    // With this record all six queries would give something other than their error value: a
    // buffer, int16, complex, 5 elements and one dialog index. The pending message row can
    // therefore pass only if the message itself stops the query.
    place(0, {1, 5}, 20);
    struct Situation {
        const char* what;
        int32_t index;
        const char* pending;
        const char* message;
    };
    const char* earlier = "earlier";
    const Situation situations[] = {
        {"negative index", -1, nullptr, kIndexNegative},
        {"index past the slots", 3, nullptr, kIndexExceeds},
        {"message pending", 0, earlier, earlier},
        {"slot never registered", 1, nullptr, nullptr},
    };
    for (const Situation& s : situations) {
        for (const Query& q : kQueries) {
            SCOPED_TRACE(testing::Message() << s.what << ", " << q.name);
            S.errorStatus = s.pending;
            EXPECT_TRUE(q.givesErrorValue(&S, s.index));
            EXPECT_EQ(S.errorStatus == nullptr, s.message == nullptr);
            if (s.message != nullptr) {
                EXPECT_STREQ(S.errorStatus, s.message);
            }
        }
    }
    S.errorStatus = nullptr;
}

TEST_F(RtpQueries, QueriesReadTheRegisteredRecord)
{
    declare(3);
    place(2, {1, 5}, 20);
    const ParamRec* rec = registry.record(2);
    ASSERT_NE(rec, nullptr);
    // The query hands out the record's own pointer, not a copy of the data.
    EXPECT_EQ(getRunTimeParamData(&S, 2), rec->data);
    EXPECT_NE(rec->data, nullptr);
    EXPECT_EQ(getRunTimeParamDataTypeId(&S, 2), dataTypeInt16);
    EXPECT_TRUE(getRunTimeParamComplexity(&S, 2));
    EXPECT_EQ(getRunTimeParamNumElements(&S, 2), 5);
    EXPECT_EQ(getRunTimeParamNumDlgParams(&S, 2), 1);
    ASSERT_EQ(getRunTimeParamDlgParamIndices(&S, 2), rec->dlgParamIndices);
    EXPECT_EQ(getRunTimeParamDlgParamIndices(&S, 2)[0], 2);
    EXPECT_EQ(S.errorStatus, nullptr);
}

struct ElementsCase {
    std::vector<int32_t> dims;
    int32_t elements;  // -1: refused
};

TEST_F(RtpQueries, NumElementsMultipliesTheDimensionsWithoutOverflow)
{
    // 46340 squared is 2147395600 and fits below 2147483647, while 46341 squared is 2147488281 and
    // does not. 1024 * 1024 * 2048 is exactly 2^31, one too many. No dimensions at all give the
    // empty product 1. {-1, 0} is refused although it holds a zero, so a negative dimension
    // outweighs a zero one.
    const ElementsCase cases[] = {
        {{}, 1},
        {{1, 5}, 5},
        {{3, 4, 2}, 24},
        {{0, 7}, 0},
        {{46340, 46340}, 2147395600},
        {{INT32_MAX, 1}, INT32_MAX},
        {{1024, 1024, 2047}, 2146435072},
        {{46341, 46341}, -1},
        {{1024, 1024, 2048}, -1},
        {{65536, 65536, 0}, 0},  // a zero dimension gives 0 even past an overflowing partial product
        {{2, -3}, -1},
        {{-1, 0}, -1},
    };
    declare(1);
    for (const ElementsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dims.size() << " dims, expected " << c.elements);
        // The refusal of an earlier row would otherwise make this query return 0 without looking
        // at the dimensions.
        S.errorStatus = nullptr;
        place(0, c.dims);
        const int32_t n = getRunTimeParamNumElements(&S, 0);
        if (c.elements < 0) {
            // {0, 7} also gives 0, so only the message tells a refusal from an empty array.
            EXPECT_EQ(n, 0);
            EXPECT_STREQ(S.errorStatus, kNumElementsInvalid);
        } else {
            EXPECT_EQ(n, c.elements);
            EXPECT_EQ(S.errorStatus, nullptr);
        }
    }
    S.errorStatus = nullptr;
}

TEST_F(RtpQueries, NumElementsOfARecordWithoutItsDimensionsIsRefused)
{
    declare(1);
    place(0, {1, 5});
    ParamRec* rec = S.runTimeParams[0];
    const int32_t* dims = rec->dims;
    // The host refuses to store a record without dimensions, so the pointer is taken out of the
    // stored copy.
    rec->dims = nullptr;
    EXPECT_EQ(getRunTimeParamNumElements(&S, 0), 0);
    EXPECT_STREQ(S.errorStatus, kNumElementsInvalid);
    // Makes the host's record whole again before TearDown.
    rec->dims = dims;
    S.errorStatus = nullptr;
}

}  // namespace
}  // namespace ombreluxa::test
