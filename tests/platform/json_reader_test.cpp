/*
 * Builds JSON text in memory and checks what the bounded parser accepts, what it rejects with a
 * parse error, and what it keeps unchanged. The two helpers produce nesting of an exact depth, so
 * the limit is probed right at kMaxDepth and one level beyond it.
 */
#include "brisel/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using brisel::json::kMaxDepth;
using brisel::json::parseBounded;
using Json = nlohmann::ordered_json;

// The innermost pair of brackets is itself a level, so arrays(3) is "[[[]]]" and nests exactly
// three deep.
std::string arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

// objects(2) gives {"a":{"a":1}}; the number in the middle adds no level.
std::string objects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "{\"a\":";
    }
    text += "1";
    text += std::string(static_cast<std::size_t>(depth), '}');
    return text;
}

TEST(JsonReader, nestingUpToTheLimitIsRead) {
    EXPECT_NO_THROW(parseBounded(arrays(kMaxDepth)));
    EXPECT_NO_THROW(parseBounded(objects(kMaxDepth)));
}

TEST(JsonReader, nestingBeyondTheLimitIsAParseError) {
    // The last text puts kMaxDepth objects inside one array, so both kinds of nesting must count
    // towards the same limit.
    for (const std::string& text : {arrays(kMaxDepth + 1), objects(kMaxDepth + 1), arrays(200'000),
                                    "[" + objects(kMaxDepth) + "]"}) {
        try {
            parseBounded(text);
            ADD_FAILURE() << "accepted " << text.size() << " bytes of nesting";
        } catch (const Json::parse_error& error) {
            EXPECT_NE(std::string(error.what()).find("nesting deeper than 128 levels"),
                      std::string::npos)
                << error.what();
        }
    }
}

// Read as infinity it would be written back as null.
TEST(JsonReader, aNumberBeyondADoubleIsAParseError) {
    EXPECT_THROW(parseBounded("[1.5e+603]"), Json::parse_error);
    EXPECT_THROW(parseBounded("{\"x\":-1e400}"), Json::parse_error);
    EXPECT_EQ(parseBounded("[1.5e+300]")[0].get<double>(), 1.5e300);
}

TEST(JsonReader, keepsMemberOrderAndTellsIntegersFromReals) {
    const Json value = parseBounded(R"({"b":1,"a":2.0,"c":18446744073709551615})");
    // The last number is 2^64 - 1, which would lose digits if it passed through a double.
    EXPECT_EQ(value.dump(), R"({"b":1,"a":2.0,"c":18446744073709551615})");
    EXPECT_TRUE(value["b"].is_number_integer());
    EXPECT_TRUE(value["a"].is_number_float());
}

TEST(JsonReader, malformedTextGivesTheParseErrorOrADiscardedValue) {
    EXPECT_THROW(parseBounded("{ not json"), Json::parse_error);
    EXPECT_TRUE(brisel::json::parseBoundedOrDiscarded("{ not json").is_discarded());
    EXPECT_TRUE(brisel::json::parseBoundedOrDiscarded(arrays(kMaxDepth + 1)).is_discarded());
}

} // namespace
