// The window's drop shadow: drawn whole or band by band it gives the same pixels, it darkens the
// background near the window and fades out, and it never reaches under the window.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/shadow.h"

using namespace generator::canvas;

namespace {

struct SceneCase {
    const char* name;
    uint32_t width, height;
    ShadowLook look;
};

// Shapes with flat sides and without (shorter than the blur reaches), a blur of nothing, a shadow
// past the canvas's edges and one moved up.
const SceneCase kScenes[] = {
    { "tall window", 520, 700,
        { { 60, 50, 280, 560, 48 }, { 60, 26, 280, 560, 48 }, 60, { 0, 0, 0, 0.35f } } },
    { "short window", 300, 260,
        { { 40, 60, 200, 90, 20 }, { 40, 40, 200, 90, 20 }, 80, { 0.1f, 0.2f, 0.3f, 0.5f } } },
    { "no blur", 200, 200, { { 30.5, 30.25, 120, 120, 16 }, { 30.5, 20, 120, 120, 16 }, 0, { 0, 0, 0, 1 } } },
    { "beyond the edges", 160, 180,
        { { -20, 100, 200, 120, 30 }, { -20, 90, 200, 120, 30 }, 40, { 0, 0, 0, 0.6f } } },
    { "offset up", 260, 400, { { 40, 40, 180, 300, 24 }, { 40, 70, 180, 300, 24 }, 30, { 1, 0, 0, 0.4f } } },
};

// A canvas filled with an opaque colour, as the background leaves it.
Canvas background(uint32_t width, uint32_t height)
{
    auto canvas = Canvas::create(width, height);
    EXPECT_TRUE(canvas);
    Canvas c = std::move(canvas).value();
    c.fill_with_color({ 0.9f, 0.8f, 0.7f, 1 });
    return c;
}

std::vector<uint8_t> bytes_of(const Canvas& canvas)
{
    const uint8_t* data = canvas.data();
    return std::vector<uint8_t>(data, data + canvas.stride() * canvas.height());
}

TEST(Shadow, BandsOfAnySizeGiveThePixelsOfTheWholeDrawing)
{
    for (const SceneCase& scene : kScenes) {
        Shadow shadow(scene.look);
        Canvas whole = background(scene.width, scene.height);
        shadow.draw_rows(whole, 0, scene.height);
        std::vector<uint8_t> expected = bytes_of(whole);
        for (uint32_t band : { 100u, 37u, 1u, 512u }) {
            Canvas banded = background(scene.width, scene.height);
            shadow.draw(banded, band);
            EXPECT_TRUE(bytes_of(banded) == expected) << scene.name << ", bands of " << band;
        }
        // And drawn in uneven pieces, in reverse order.
        Canvas pieces = background(scene.width, scene.height);
        for (int64_t y = scene.height; y > 0; y -= 73)
            shadow.draw_rows(pieces, std::max<int64_t>(0, y - 73), y);
        EXPECT_TRUE(bytes_of(pieces) == expected) << scene.name << ", reversed pieces";
    }
}

TEST(Shadow, DarkensNearTheWindowFadesAwayAndStaysOutFromUnderIt)
{
    const ShadowLook& look = kScenes[0].look; // window 60..340 x 26..586; shadow 24 pixels lower, 91 wider
    Canvas plain = background(520, 700);
    Canvas shaded = background(520, 700);
    Shadow shadow(look);
    shadow.draw(shaded);
    auto red = [](const Canvas& c, uint32_t x, uint32_t y) { return int(c.pixel(x, y).r); };
    // Just below the window's bottom edge, darker than farther down, which is darker than the
    // background; beyond the blur's reach the background is untouched.
    int const near = red(shaded, 200, 590), far = red(shaded, 200, 660), none = red(plain, 200, 590);
    EXPECT_LT(near, far);
    EXPECT_LT(far, none);
    EXPECT_EQ(shaded.pixel(200, 699), plain.pixel(200, 699));
    EXPECT_EQ(shaded.pixel(505, 300), plain.pixel(505, 300));
    EXPECT_GT(shadow.box_radius(), 0);
    EXPECT_EQ(shadow.bottom(), 50 + 560 + 1 + 3 * shadow.box_radius());
    // Under the window nothing changes, in its middle and along its straight sides.
    for (auto [x, y] :
        { std::pair { 200u, 300u }, { 61u, 300u }, { 338u, 300u }, { 200u, 585u }, { 200u, 27u } })
        EXPECT_EQ(shaded.pixel(x, y), plain.pixel(x, y)) << x << "," << y;
    // The shadow is symmetric left to right (the window is).
    EXPECT_EQ(shaded.pixel(30, 400), shaded.pixel(369, 400));
}

// The blur the plain way: coverage of every pixel of the box, three rounded box passes along each
// row, then three down each column, zero beyond the box.
std::vector<uint16_t> plain_blur(
    const ShadowLook& look, int box, int64_t left, int64_t width, int64_t top, int64_t rows)
{
    int64_t const reach = 3 * box, first = top - reach, all = rows + 2 * reach;
    std::vector<uint32_t> v(size_t(all * width));
    for (int64_t k = 0; k < all; ++k)
        for (int64_t c = 0; c < width; ++c)
            v[size_t(k * width + c)] = uint32_t(
                std::lround(rounded_box_coverage(look.shape, double(left + c) + 0.5, double(first + k) + 0.5)
                    * 65535.0f));
    auto pass = [&](int64_t count, int64_t step, int64_t lines, int64_t line_step) {
        std::vector<uint32_t> out(v.size());
        for (int64_t line = 0; line < lines; ++line)
            for (int64_t i = 0; i < count; ++i) {
                uint32_t sum = 0;
                for (int64_t j = i - box; j <= i + box; ++j)
                    if (j >= 0 && j < count)
                        sum += v[size_t(line * line_step + j * step)];
                out[size_t(line * line_step + i * step)] = (sum + uint32_t(box)) / uint32_t(2 * box + 1);
            }
        v = out;
    };
    for (int i = 0; i < 3; ++i)
        pass(width, 1, all, width);
    for (int i = 0; i < 3; ++i)
        pass(all, width, width, 1);
    return std::vector<uint16_t>(v.begin() + reach * width, v.begin() + (reach + rows) * width);
}

TEST(Shadow, ShortcutsGiveThePlainBlur)
{
    // The shapes of the scenes, and one whose flat part is shorter than the blur's reach.
    std::vector<ShadowLook> looks;
    for (const SceneCase& scene : kScenes)
        looks.push_back(scene.look);
    looks.push_back({ { 20.3, 30.7, 170, 60, 12 }, { 20, 20, 170, 60, 12 }, 14, { 0, 0, 0, 0.5f } });
    for (const ShadowLook& look : looks) {
        Shadow shadow(look);
        Canvas canvas = background(8, 8);
        int64_t const rows = shadow.bottom() - shadow.top();
        std::vector<uint16_t> expected
            = plain_blur(look, shadow.box_radius(), shadow.left(), shadow.width(), shadow.top(), rows);
        EXPECT_TRUE(shadow.blurred(canvas, shadow.top(), shadow.bottom()) == expected)
            << look.shape.width << " x " << look.shape.height;
    }
}

TEST(Shadow, CoverageOfARoundedBox)
{
    RoundedBox const box { 10, 10, 100, 50, 20 };
    EXPECT_FLOAT_EQ(rounded_box_coverage(box, 60, 35), 1.0f);
    EXPECT_FLOAT_EQ(rounded_box_coverage(box, 5, 35), 0.0f);
    EXPECT_FLOAT_EQ(rounded_box_coverage(box, 10, 35), 0.5f); // on the left edge
    EXPECT_FLOAT_EQ(rounded_box_coverage(box, 10.5, 10.5), 0.0f); // the corner is cut round
    EXPECT_FLOAT_EQ(rounded_box_coverage(box, 30, 10), 0.5f); // where the top edge starts
}

} // namespace
