/*
 * Checks the bounded ring of half stamps and the JSON line form of a single stamp. Readers ask the
 * ring for what came after a sequence number and get the stamps oldest first.
 */
#include "brisel/busdriver/half_stamps.h"

#include <gtest/gtest.h>

#include <memory>

namespace brisel::busdriver::testing {
namespace {

TEST(BusHalfStampRing, keepsTheNewestStampsInOrder) {
    auto ring = std::make_unique<HalfStampRing>();
    EXPECT_TRUE(ring->after(0).empty());
    const uint64_t total = HalfStampRing::kCapacity + 100;
    // Counting from 1 makes i equal the seq the ring assigns. Half and ns derive from it, so the
    // loop below can check each stamp against its own seq.
    for (uint64_t i = 1; i <= total; ++i) {
        ring->push(static_cast<int>(i % 2), static_cast<int64_t>(i * 1000), i == 7 ? 3 : 0);
    }
    const auto all = ring->after(0);
    ASSERT_EQ(all.size(), HalfStampRing::kCapacity) << "bounded: the oldest were overwritten";
    // The 100 pushes beyond capacity overwrote seq 1 to 100.
    EXPECT_EQ(all.front().seq, 101u);
    EXPECT_EQ(all.back().seq, total);
    for (std::size_t i = 1; i < all.size(); ++i) {
        ASSERT_EQ(all[i].seq, all[i - 1].seq + 1);
        ASSERT_EQ(all[i].ns, static_cast<int64_t>(all[i].seq * 1000));
        ASSERT_EQ(all[i].half, static_cast<int>(all[i].seq % 2));
    }
    // The given seq is itself excluded: total - 2 yields total - 1 and total.
    const auto tail = ring->after(total - 2);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0].seq, total - 1);
    EXPECT_TRUE(ring->after(total).empty());
}

TEST(BusHalfStampRing, jsonLinesRoundTripAndBadLinesAreRefused) {
    const HalfStamp stamp{42, 1, 1'234'567'890'123, 2};
    const std::string line = toJsonLine(stamp);
    EXPECT_EQ(line, R"({"seq":42,"half":1,"ns":1234567890123,"skipped":2})");
    const auto back = halfStampFromJson(line);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->seq, 42u);
    EXPECT_EQ(back->half, 1);
    EXPECT_EQ(back->ns, 1'234'567'890'123);
    EXPECT_EQ(back->skipped, 2u);
    // The last three parse as JSON but fail on a field: negative seq, no seq, half as text.
    for (const char* bad : {"", "{", "[]", R"({"seq":-1,"half":0,"ns":1})", R"({"half":0,"ns":1})",
                            R"({"seq":1,"half":"0","ns":1})"}) {
        EXPECT_FALSE(halfStampFromJson(bad).has_value()) << bad;
    }
}

} // namespace
} // namespace brisel::busdriver::testing
