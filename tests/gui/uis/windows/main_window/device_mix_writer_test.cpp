// The mix matrix writer: dB to gain, and each writer touching exactly its own
// cell of the shared record.

#include "gui/uis/windows/main_window/IoControl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Checks the conversion from dB to gain and the setters that store such gains in the one shared
// mix record, G_FADER_DATA. DbToDouble calls the conversion directly, while MixWriter runs the
// same four tests for every setter in its table through function objects that write a cell and
// read it back. All processors write to the same global record, so it is zeroed before and after
// each MixWriter test; without that, counts of nonzero gains would include earlier writes.
void clear_fader_data() {
    G_FADER_DATA.write([](MIXER_MIX_DATA_STRUCT& record) { record = {}; });
}

struct GainCase {
    const char* name;
    double db;
    double gain;
};

class DbToDouble : public ::testing::TestWithParam<GainCase> {};

// Compares within a few units in the last place, since the expected gains are rounded decimals.
TEST_P(DbToDouble, convertsAtAndAroundTheThresholds) {
    EXPECT_DOUBLE_EQ(MixerMixDataForSendProcessor::db_to_double(GetParam().db), GetParam().gain);
}

// Between the limits the gain is 10^(dB/20): -6 gives 10^-0.3, about 0.501, and -79 gives
// 10^-3.95, about 0.000112. Anything below -79 becomes exactly 0, so both -80 and -125 are silent.
// Above 6 the gain is fixed at 2.0, where the formula would give about 1.998 for 6.01.
INSTANTIATE_TEST_SUITE_P(Thresholds, DbToDouble,
                         ::testing::Values(GainCase{"justBelowMinus79", -79.01, 0.0},
                                           GainCase{"minus79", -79, 0.0001122018454301963},
                                           GainCase{"faderBottom", -80, 0.0},
                                           GainCase{"offMarker", -125, 0.0},
                                           GainCase{"unity", 0, 1.0},
                                           GainCase{"minus6", -6, 0.5011872336272722},
                                           GainCase{"plus6", 6, 1.9952623149688795},
                                           GainCase{"justAbovePlus6", 6.01, 2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Exact equality on purpose: at 0 dB samples must pass unscaled, without a rounding error.
TEST(DbToDouble, zeroDbIsExactlyUnity) {
    EXPECT_EQ(MixerMixDataForSendProcessor::db_to_double(0), 1.0);
}

using Writer = std::function<bool(MixerMixDataForSendProcessor&, int, int, double)>;

struct WriterCase {
    std::string name;
    // Returns whether the setter accepted the indices; the arguments are destination, source and
    // dB.
    Writer write;
    std::function<double(const MIXER_MIX_DATA_STRUCT&, int, int)> cell;
    bool isVector; // bus gain writers take one index
};

// Pastes the field name into set_<field> and also uses it to read the record and name the test, so
// setter and field must be spelled alike.
#define MATRIX_CASE(field)                                                                         \
    WriterCase {                                                                                   \
#field,                                                                                    \
            [](MixerMixDataForSendProcessor & p, int d, int s,                                     \
               double                                                                              \
                   db) { return p.set_##field(d, s, db); },                                        \
                                                         [](const MIXER_MIX_DATA_STRUCT& r, int d, \
                                                            int s) { return r.field[d][s]; },      \
                                                                                           false   \
    }
// Keeps the matrix signature but ignores the source index, so both kinds share one table.
#define VECTOR_CASE(field)                                                                         \
    WriterCase {                                                                                   \
#field,                                                                                    \
            [](MixerMixDataForSendProcessor & p, int d, int,                                       \
               double db) { return p.set_##field(d, db); },                                        \
                                                         [](const MIXER_MIX_DATA_STRUCT& r, int d, \
                                                            int) { return r.field[d]; }, true      \
    }

class MixWriter : public ::testing::TestWithParam<WriterCase> {
protected:
    void SetUp() override { clear_fader_data(); }
    void TearDown() override { clear_fader_data(); }

    // How many gains of the whole record are not zero.
    static int nonzero_gains() {
        return G_FADER_DATA.read([](const MIXER_MIX_DATA_STRUCT& record) {
            // Walks the record as a flat run of doubles, which holds only while it contains
            // nothing but doubles. A new field of another type would be miscounted.
            const auto* gains = reinterpret_cast<const double*>(&record);
            int count = 0;
            for (std::size_t i = 0; i < sizeof(record) / sizeof(double); ++i) {
                count += gains[i] != 0.0 ? 1 : 0;
            }
            return count;
        });
    }
};

TEST_P(MixWriter, writesOnlyItsOwnCell) {
    MixerMixDataForSendProcessor processor;
    // 0 dB is gain 1.0, which stands out against the zeroed record. Cell (1, 0) is off the
    // diagonal, so swapped indices would land in (0, 1).
    ASSERT_TRUE(GetParam().write(processor, 1, 0, 0));
    const auto record = G_FADER_DATA.snapshot();
    EXPECT_EQ(GetParam().cell(record, 1, 0), 1.0);
    if (!GetParam().isVector) {
        EXPECT_EQ(GetParam().cell(record, 0, 1), 0.0) << "destination and source swapped";
    }
    // Counts over the whole record, so a stray write into another matrix or vector fails too.
    EXPECT_EQ(nonzero_gains(), 1);
}

TEST_P(MixWriter, lastIndexTakesTheLargestGain) {
    MixerMixDataForSendProcessor processor;
    // 31 is the last valid index, as 32 is refused below; 6 dB is the highest level still
    // converted by the formula.
    ASSERT_TRUE(GetParam().write(processor, 31, 31, 6));
    EXPECT_DOUBLE_EQ(GetParam().cell(G_FADER_DATA.snapshot(), 31, 31), 1.9952623149688795);
}

TEST_P(MixWriter, refusesAnIndexOutsideTheRecordAndWritesNothing) {
    MixerMixDataForSendProcessor processor;
    const std::array<std::pair<int, int>, 4> outside{{{32, 0}, {-1, 0}, {0, 32}, {0, -1}}};
    for (const auto& [destination, source] : outside) {
        // A vector setter never sees the source, so {0, 32} and {0, -1} would be valid writes to
        // index 0. Vectors are tried with 32 and -1 as destination only.
        if (GetParam().isVector && source != 0) {
            continue;
        }
        EXPECT_FALSE(GetParam().write(processor, destination, source, 0))
            << destination << "," << source;
    }
    // A refused write must not touch a neighbouring cell either, so the record is still all zero
    // after every attempt.
    EXPECT_EQ(nonzero_gains(), 0);
}

TEST_P(MixWriter, everyInstanceWritesTheSameRecord) {
    MixerMixDataForSendProcessor first;
    MixerMixDataForSendProcessor second;
    GetParam().write(first, 2, 0, -6);
    EXPECT_DOUBLE_EQ(GetParam().cell(G_FADER_DATA.snapshot(), 2, 0), 0.5011872336272722);
    // A second processor overwrites the first one's 0.501 with 0, so gains replace each other and
    // are not kept per instance or added up.
    GetParam().write(second, 2, 0, -125);
    EXPECT_EQ(GetParam().cell(G_FADER_DATA.snapshot(), 2, 0), 0.0);
}

// Eight matrices and three vectors; a new setter is tested only once it is listed here with the
// macro for its shape.
INSTANTIATE_TEST_SUITE_P(Writers, MixWriter,
                         ::testing::Values(MATRIX_CASE(AsioLoopFromWdmSpeaker),
                                           MATRIX_CASE(AsioLoopFromAsio), MATRIX_CASE(OutFromIn),
                                           MATRIX_CASE(OutFromWdm), MATRIX_CASE(OutFromAsio),
                                           MATRIX_CASE(WdmMicFromASIO),
                                           MATRIX_CASE(WdmMicFromWdmSpeaker),
                                           MATRIX_CASE(WdmMicFromIn), VECTOR_CASE(Out),
                                           VECTOR_CASE(WdmMic), VECTOR_CASE(AsioLoop)),
                         [](const auto& info) { return info.param.name; });

} // namespace
