// The nearest search against a plain scan of every centre: the same centre (the lower number on a
// tie) for colours and blocks, with or without a guess, whatever the guess, for centres that repeat,
// lie on a line or spread everywhere.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "encode/nearest.h"

namespace veskar::pvr::detail {
namespace {

template <int D> int Scan(const std::vector<Vec<D>>& centres, const Vec<D>& p)
{
    int best = 0;
    float bestDistance = std::numeric_limits<float>::max();
    for (std::size_t c = 0; c < centres.size(); ++c) {
        const float d = SquaredDistance<D>(p, centres[c]);
        if (d < bestDistance)
            bestDistance = d, best = static_cast<int>(c);
    }
    return best;
}

enum class Spread { Everywhere, Line, Repeats };

// Centres on a grid of eight levels a component (so that ties are common), spread everywhere, along
// one line, or a few of them repeated many times.
template <int D> std::vector<Vec<D>> Centres(std::size_t count, Spread spread, std::mt19937& random)
{
    std::uniform_int_distribution<int> level(0, 7);
    std::vector<Vec<D>> centres(count);
    for (std::size_t c = 0; c < count; ++c) {
        if (spread == Spread::Repeats && c >= 3) {
            centres[c] = centres[c % 3];
            continue;
        }
        const float t = static_cast<float>(level(random)) * 32.0f;
        for (int d = 0; d < D; ++d)
            centres[c][d] = spread == Spread::Line ? t : static_cast<float>(level(random)) * 32.0f;
    }
    return centres;
}

template <int D> void ExpectAsScan(std::size_t count, Spread spread)
{
    std::mt19937 random(static_cast<unsigned>(count) * 31 + static_cast<unsigned>(spread));
    const std::vector<Vec<D>> centres = Centres<D>(count, spread, random);
    const NearestSearch<D> search(centres);
    std::uniform_int_distribution<int> component(-8, 263), pick(0, static_cast<int>(count) - 1);
    for (int n = 0; n < 400; ++n) {
        Vec<D> p;
        if (n % 4 == 0) {
            p = centres[static_cast<std::size_t>(pick(random))];  // on a centre: a tie with its repeats
        } else {
            for (float& x : p)
                x = static_cast<float>(component(random));
            if (n % 4 == 1)
                p = centres[static_cast<std::size_t>(pick(random))], p[0] += 16.0f;  // halfway
        }
        const int expected = Scan<D>(centres, p);
        ASSERT_EQ(search(p), expected) << "point " << n;
        // A guess, right or wrong, changes nothing but the time.
        ASSERT_EQ(search.Nearest(p, pick(random)), expected) << "point " << n;
        ASSERT_EQ(search.Nearest(p, expected), expected) << "point " << n;
    }
}

TEST(NearestSearch, FindsWhatAScanOfEveryCentreFinds)
{
    for (std::size_t count : {1u, 2u, 7u, 64u, 256u})
        for (Spread spread : {Spread::Everywhere, Spread::Line, Spread::Repeats}) {
            SCOPED_TRACE(testing::Message() << count << " centres, spread " << static_cast<int>(spread));
            ExpectAsScan<4>(count, spread);
            ExpectAsScan<16>(count, spread);
        }
}

TEST(NearestSearch, TiesGoToTheLowerCentreNumber)
{
    // Two copies of the same centre, and a point halfway between two others.
    const std::vector<Vec<16>> centres{Vec<16>{},
                                       [] {
                                           Vec<16> v;
                                           v.fill(100);
                                           return v;
                                       }(),
                                       [] {
                                           Vec<16> v;
                                           v.fill(100);
                                           return v;
                                       }(),
                                       [] {
                                           Vec<16> v;
                                           v.fill(50);
                                           return v;
                                       }()};
    const NearestSearch<16> search(centres);
    Vec<16> atCopy;
    atCopy.fill(100);
    EXPECT_EQ(search(atCopy), 1);
    EXPECT_EQ(search.Nearest(atCopy, 2), 1);
    Vec<16> halfway;
    halfway.fill(25);
    EXPECT_EQ(search(halfway), 0);
    EXPECT_EQ(search.Nearest(halfway, 3), 0);
}

}  // namespace
}  // namespace veskar::pvr::detail
