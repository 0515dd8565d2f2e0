/*
 * Checks the checksum layer in two ways: against fixed values, and by requiring different routes
 * to the same value to agree. The first goes from a name through checksumTypeFromName to
 * checksumUpdate. The second sets whole input against pieces, joined values, doubled shifts,
 * prepared tables and a bitwise CRC-32. The tests share no state, and the random inputs come from
 * fixed seeds.
 */
#include "checksum/checksum.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "checksum/crc32.h"
#include "checksum/sum32.h"
#include "support/test_support.h"

namespace lorvantele::checksum {
namespace {

using test::bytesOf;
using test::randomBytes;

struct Vector {
    // An unknown name also yields 0, so the empty rows alone cannot show that a name is
    // recognised; the rows with data do.
    const char* type;
    std::string data;
    std::uint32_t value;
};

// Worked sum32 rows: "abc" is 97 + 98 + 99 = 294 = 0x126, and 1000 bytes of 0xFF give 255000 only
// if bytes are added as unsigned.
const Vector vectors[] = {
    {"sum32", "", 0},
    {"crc32", "", 0},
    {"sum32", "abc", 0x126},
    {"crc32", "a", 0xE8B7BE43},
    {"crc32", "abc", 0x352441C2},
    {"crc32", "123456789", 0xCBF43926},
    {"crc32", "The quick brown fox jumps over the lazy dog", 0x414FA339},
    {"sum32", std::string(1000, '\xFF'), 255000},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Vector's namespace. It
// prints the size because the data may be unprintable.
void PrintTo(const Vector& v, std::ostream* out) { *out << v.type << " of " << v.data.size() << " bytes"; }

class KnownValues : public testing::TestWithParam<Vector> {};

TEST_P(KnownValues, NamedTypeGivesTheStandardValue) {
    const Vector& v = GetParam();
    EXPECT_EQ(checksumUpdate(checksumTypeFromName(v.type), 0, bytesOf(v.data)), v.value);
}

INSTANTIATE_TEST_SUITE_P(Checksums, KnownValues, testing::ValuesIn(vectors));

TEST(Sum32, WrapsModulo2To32) {
    // 16,843,010 bytes of 0xFF sum to 0xFFFFFFFF + 0xFF, which wraps to 254.
    const std::vector<std::byte> ones(16'843'010, std::byte{0xFF});
    EXPECT_EQ(checksumUpdate(ChecksumType::Sum32, 0, ones), 254u);
}

TEST(Checksum, OtherNamesAreUnknownAndGiveZero) {
    // Matching is exact: neither case nor a trailing space is forgiven.
    for (const char* name : {"SUM32", "", "md5", "crc32 "}) {
        EXPECT_EQ(checksumTypeFromName(name), ChecksumType::Unknown) << name;
    }
    EXPECT_EQ(checksumUpdate(ChecksumType::Unknown, 0, bytesOf("abc")), 0u);
}

TEST(Checksum, PiecesFedSeparatelyGiveTheWholeValue) {
    const std::vector<std::byte> data = randomBytes(5000, 1);
    for (const ChecksumType type : {ChecksumType::Sum32, ChecksumType::Crc32}) {
        const std::uint32_t whole = checksumUpdate(type, 0, data);
        // Splits 0 and 5000 leave one side empty; its value 0 must not disturb the other side's.
        for (const std::size_t split : {0, 1, 7, 8, 9, 63, 64, 65, 255, 4096, 4999, 5000}) {
            const auto head = std::span(data).first(split);
            const auto tail = std::span(data).subspan(split);
            EXPECT_EQ(checksumUpdate(type, checksumUpdate(type, 0, head), tail), whole) << split;
            // Joining the two values without the bytes gives the same.
            EXPECT_EQ(checksumCombine(checksumJoinFor(type, tail.size()), checksumUpdate(type, 0, head),
                                      checksumUpdate(type, 0, tail)),
                      whole)
                << split;
            EXPECT_EQ(checksumCombineOnce(type, checksumUpdate(type, 0, head), checksumUpdate(type, 0, tail), tail.size()),
                      whole)
                << split;
        }
    }
}

TEST(Crc32, CombineAcrossHugeLengths) {
    // Shifting past 2^40 zero bytes in one step equals shifting twice past 2^39.
    const std::uint32_t a = 0x12345678;
    // With crcB = 0 the combine is a bare multiplication, so two shifts add their exponents: 2^39
    // + 2^39 = 2^40 bytes.
    const std::uint32_t once = crc32Combine(a, 0, crc32ShiftOperand(std::uint64_t{1} << 40));
    const std::uint32_t half = crc32ShiftOperand(std::uint64_t{1} << 39);
    EXPECT_EQ(crc32Combine(crc32Combine(a, 0, half), 0, half), once);
    EXPECT_EQ(crc32ShiftOperand(0), 0x80000000u);  // x^0: combining past nothing keeps the value
}

TEST(Crc32, PreparedShiftJoinsLikeTheDirectMultiply) {
    std::mt19937 random(3);
    // Length 0 gives the operand x^0, for which the table must return crcA unchanged before crcB
    // is added.
    for (const std::uint64_t length : {0ull, 1ull, 1024ull, 1ull << 30, 123'456'789'012ull}) {
        const std::uint32_t shift = crc32ShiftOperand(length);
        const Crc32ShiftTable table = crc32ShiftTable(shift);
        for (int i = 0; i < 100; ++i) {
            const std::uint32_t a = random(), b = random();
            EXPECT_EQ(crc32CombineWith(table, a, b), crc32Combine(a, b, shift)) << length;
        }
    }
}

TEST(Crc32, PortableMatchesBytewiseDefinition) {
    // 777 = 97 * 8 + 1, so the eight-byte steps leave a single byte over.
    const std::vector<std::byte> data = randomBytes(777, 2);
    EXPECT_EQ(crc32Portable(0, data.data(), data.size()), test::crc32Bitwise(0, data));
}

}  // namespace
}  // namespace lorvantele::checksum
