// The flow layout: sizes from children, positions after the previous drawn sibling, visibility,
// errors, and the root's canvas size.

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "components/container.h"
#include "components/interface/component.h"

namespace generator::components {
namespace {

    // A component with a given style that records where it was drawn, and can fail.
    class Probe final : public Component {
    public:
        // A null log turns recording off, for tests that look only at sizes. The probe does not
        // own the log, which must outlive it, but it does own its children.
        Probe(RawComponentStyle style, std::vector<std::pair<const Probe*, RenderParams>>* log,
            Children children = {})
            : m_style(style)
            , m_log(log)
            , m_children(std::move(children))
        {
        }

        std::span<const std::unique_ptr<Component>> children() const override { return m_children; }
        bool render_condition() const override { return m_visible; }
        RawComponentStyle style() const override { return m_style; }
        Result<void, RenderError> draw_self(canvas::Canvas&, const ComponentContext&, RenderParams position,
            const ComponentStyle&) const override
        {
            // The entry is written before the error is returned, so a failing probe still shows up
            // in the log. The tests that count entries after a failure depend on this order.
            if (m_log)
                m_log->push_back({ this, position });
            if (m_error)
                return make_error(*m_error);
            return {};
        }

        // Public so that a test can hide a probe or make it fail after it has been placed in a
        // tree, through a raw pointer kept from before the move.
        bool m_visible = true;
        std::optional<RenderError> m_error;

    private:
        RawComponentStyle m_style;
        std::vector<std::pair<const Probe*, RenderParams>>* m_log;
        Children m_children;
    };

    using Log = std::vector<std::pair<const Probe*, RenderParams>>;

    // Margin comes before padding here, the reverse of the order in the style it builds. A Spacing
    // lists left, right, top, bottom, so { 0, 0, 5, 0 } is 5 on top.
    RawComponentStyle fixed(float w, float h, Spacing margin = {}, Spacing padding = {},
        ComponentAlign align = ComponentAlign::Row)
    {
        return { Size::fixed(w), Size::fixed(h), padding, margin, align };
    }

    // Padding comes first here and margin last, unlike in fixed(), so arguments cannot be carried
    // over from one helper to the other unchanged.
    RawComponentStyle dynamic(Spacing padding, ComponentAlign align, Spacing margin = {})
    {
        return { Size::dynamic(), Size::dynamic(), padding, margin, align };
    }

    // Probes paint nothing, so the canvas may be far smaller than the positions they are given.
    canvas::Canvas small_canvas() { return std::move(canvas::Canvas::create(8, 8)).value(); }

    ComponentContext context() { return { std::make_shared<const config::TakeSnapshotParams>(), 3.0f }; }

    // A parent with padding 20 over three stacked children, which the layout tests share. The
    // parent owns the probes, while a, b and c only point at them. The log is declared before the
    // parent, so it is destroyed after the probes that hold its address. For the same reason a
    // Column must stay where it was built.
    struct Column {
        Log log;
        Probe* a;
        Probe* b;
        Probe* c;
        std::unique_ptr<Probe> parent;

        Column()
        {
            auto pa = std::make_unique<Probe>(fixed(66, 16), &log);
            auto pb = std::make_unique<Probe>(fixed(200, 30, { 0, 0, 5, 0 }), &log);
            auto pc = std::make_unique<Probe>(fixed(300, 40, { 0, 0, 10, 0 }), &log);
            // Taken before the moves below, which leave pa, pb and pc empty.
            a = pa.get();
            b = pb.get();
            c = pc.get();
            Children children;
            children.push_back(std::move(pa));
            children.push_back(std::move(pb));
            children.push_back(std::move(pc));
            parent = std::make_unique<Probe>(
                dynamic({ 20, 20, 20, 20 }, ComponentAlign::Column), &log, std::move(children));
        }

        RenderParams position_of(const Probe* probe) const
        {
            // Returns the first entry for the probe. A probe that was not drawn records a test
            // failure and yields a zero position, so the caller's comparison still runs.
            for (auto& [who, where] : log)
                if (who == probe)
                    return where;
            ADD_FAILURE() << "not drawn";
            return {};
        }
        bool drawn(const Probe* probe) const
        {
            for (auto& entry : log)
                if (entry.first == probe)
                    return true;
            return false;
        }
    };

    TEST(ParseSize, FixedIgnoresTheChildrenDynamicTakesThem)
    {
        EXPECT_EQ(Component::parse_size(Size::fixed(42.5f), 1000.0f), 42.5f);
        EXPECT_EQ(Component::parse_size(Size::dynamic(), 17.25f), 17.25f);
    }

    TEST(ParsedStyle, LeafWithoutChildrenIsItsSpacing)
    {
        // With neither children nor padding, only the margin remains: 15 + 22 = 37 high and 0
        // wide. The parsed size therefore includes the margin, while get_dynamic_wh() covers the
        // children alone.
        Probe watermark(
            { Size::dynamic(), Size::dynamic(), {}, { 0, 0, 15, 22 }, ComponentAlign::Row }, nullptr);
        EXPECT_EQ(watermark.get_dynamic_wh(), (Dimensions { 0, 0 }));
        ComponentStyle style = watermark.parsed_style();
        EXPECT_FLOAT_EQ(style.width, 0);
        EXPECT_FLOAT_EQ(style.height, 37);
        EXPECT_EQ(style.margin, (Spacing { 0, 0, 15, 22 }));
    }

    TEST(ParsedStyle, RectExample)
    {
        Children children;
        children.push_back(std::make_unique<Probe>(fixed(66, 16), nullptr));
        children.push_back(std::make_unique<Probe>(fixed(400, 300), nullptr));
        Probe rect(dynamic({ 20, 20, 20, 20 }, ComponentAlign::Column), nullptr, std::move(children));
        // A column takes the widest child and the sum of the heights, then adds its own padding:
        // 400 + 40 = 440 and 16 + 300 + 40 = 356.
        ComponentStyle style = rect.parsed_style();
        EXPECT_FLOAT_EQ(style.width, 440);
        EXPECT_FLOAT_EQ(style.height, 356);
        EXPECT_EQ(style.align, ComponentAlign::Column);
    }

    TEST(Layout, ColumnExample)
    {
        Column column;
        // The children's margins count in the sum: 16 + (30 + 5) + (40 + 10) = 101. The parent's
        // padding is added only in the parsed style, which gives 340 x 141.
        EXPECT_EQ(column.parent->get_dynamic_wh(), (Dimensions { 300, 101 }));
        ComponentStyle style = column.parent->parsed_style();
        EXPECT_FLOAT_EQ(style.width, 340);
        EXPECT_FLOAT_EQ(style.height, 141);

        auto canvas = small_canvas();
        auto drawn
            = column.parent->draw(canvas, context(), { 100, 50 }, ComponentStyle {}, ComponentStyle {});
        ASSERT_TRUE(drawn.has_value());
        // The parent reports the position it was drawn at, not where its children start.
        EXPECT_EQ(*drawn, (RenderParams { 100, 50 }));
        // The first child starts inside the padding, at 100 + 20 and 50 + 20. The second adds the
        // first one's height and its own top margin: 70 + 16 + 5 = 91.
        EXPECT_EQ(column.position_of(column.a), (RenderParams { 120, 70 }));
        EXPECT_EQ(column.position_of(column.b), (RenderParams { 120, 91 }));
        // The step starts from b's drawn position, which already contains b's margin, and adds b's
        // outer height, which contains it again: 91 + 35 + 10 = 136.
        EXPECT_EQ(column.position_of(column.c), (RenderParams { 120, 136 }));
    }

    TEST(Layout, HiddenChildKeepsItsRoomButNotItsTurn)
    {
        Column column;
        column.a->m_visible = false;
        ComponentStyle style = column.parent->parsed_style();
        // Sizes are the same as with the child visible, because measuring does not ask for the
        // render condition.
        EXPECT_FLOAT_EQ(style.width, 340);
        EXPECT_FLOAT_EQ(style.height, 141);

        auto canvas = small_canvas();
        ASSERT_TRUE(column.parent->draw(canvas, context(), { 100, 50 }, {}, {}).has_value());
        EXPECT_FALSE(column.drawn(column.a));
        // With a skipped, b is placed as if it were the first child: 70 + 5 = 75. Then c follows
        // from b at 75 + 35 + 10 = 120. The room kept for a is left over at the bottom.
        EXPECT_EQ(column.position_of(column.b), (RenderParams { 120, 75 }));
        EXPECT_EQ(column.position_of(column.c), (RenderParams { 120, 120 }));
    }

    TEST(Layout, HiddenParentDrawsNoSubtree)
    {
        Column column;
        // The outer probe gets its own log, so column.log stays empty only if neither the hidden
        // parent nor its children were drawn.
        Log log;
        Children children;
        Probe* inner = column.parent.get();
        inner->m_visible = false;
        children.push_back(std::move(column.parent));
        Probe outer(dynamic({}, ComponentAlign::Row), &log, std::move(children));
        auto canvas = small_canvas();
        ASSERT_TRUE(outer.draw(canvas, context(), {}, {}, {}).has_value());
        EXPECT_TRUE(column.log.empty());
        // The hidden subtree still gives its full height to the outer one.
        EXPECT_FLOAT_EQ(outer.parsed_style().height, 141);
    }

    TEST(Layout, RowExampleAccumulatesTheCrossAxisToo)
    {
        Log log;
        auto p = std::make_unique<Probe>(fixed(30, 10, { 0, 10, 0, 0 }), &log);
        auto q = std::make_unique<Probe>(fixed(50, 10, { 0, 0, 3, 0 }), &log);
        auto r = std::make_unique<Probe>(fixed(5, 10, { 2, 0, 4, 0 }), &log);
        const Probe *pp = p.get(), *pq = q.get(), *pr = r.get();
        Children children;
        children.push_back(std::move(p));
        children.push_back(std::move(q));
        children.push_back(std::move(r));
        Probe parent(dynamic({}, ComponentAlign::Row), &log, std::move(children));
        // A row sums the outer widths and takes the tallest outer height. The heights are 10, 13
        // and 14, because the top margins of 3 and 4 count.
        EXPECT_EQ(parent.get_dynamic_wh(), (Dimensions { 40 + 50 + 7, 14 }));

        auto canvas = small_canvas();
        ASSERT_TRUE(parent.draw(canvas, context(), { 0, 0 }, {}, {}).has_value());
        // Entry 0 is the parent, which draws itself before its children, so the children start at
        // index 1.
        ASSERT_EQ(log.size(), 4u);
        EXPECT_EQ(log[1], (std::pair { pp, RenderParams { 0, 0 } }));
        // x is p's outer width, 30 + 10 = 40. y is q's own top margin, added to p's y of 0.
        EXPECT_EQ(log[2], (std::pair { pq, RenderParams { 40, 3 } }));
        // r: start is q's own position (40, 3); q's outer width 50; r's own margin (2, 4).
        EXPECT_EQ(log[3], (std::pair { pr, RenderParams { 92, 7 } }));
    }

    TEST(Layout, SiblingPaddingCountsTwiceAlongTheAxis)
    {
        // The window (padding 20 top and bottom) and a watermark below it: 15 + 40 below its bottom.
        Log log;
        // The fixed 100 x 50 is the content size; padding comes on top of it, making the outer
        // height 90. The same 40 of vertical padding is then added once more when the next sibling
        // is placed.
        auto window = std::make_unique<Probe>(fixed(100, 50, {}, { 20, 20, 20, 20 }), &log);
        auto mark = std::make_unique<Probe>(dynamic({}, ComponentAlign::Row, { 0, 0, 15, 22 }), &log);
        const Probe* pm = mark.get();
        Children children;
        children.push_back(std::move(window));
        children.push_back(std::move(mark));
        Probe background(dynamic({}, ComponentAlign::Column), &log, std::move(children));
        auto canvas = small_canvas();
        ASSERT_TRUE(background.draw(canvas, context(), { 122, 82 }, {}, {}).has_value());
        // Window outer height 90 (50 + 40), drawn at y 82, bottom edge 172.
        EXPECT_EQ(log.back(), (std::pair { pm, RenderParams { 122, 82 + 90 + 40 + 15 } }));
    }

    TEST(Layout, FirstChildErrorStopsEverything)
    {
        Column column;
        // The middle child fails, so the test can tell the sibling drawn before it from the one
        // that must no longer be reached.
        column.b->m_error = RenderError::no_such_file("x.rs");
        auto canvas = small_canvas();
        auto drawn = column.parent->draw(canvas, context(), {}, {}, {});
        ASSERT_FALSE(drawn.has_value());
        EXPECT_EQ(drawn.error(), RenderError::no_such_file("x.rs"));
        EXPECT_TRUE(column.drawn(column.a));
        EXPECT_FALSE(column.drawn(column.c));
    }

    TEST(Layout, ParentErrorDrawsNoChild)
    {
        Column column;
        column.parent->m_error = RenderError::highlight_code_failed();
        auto canvas = small_canvas();
        ASSERT_FALSE(column.parent->draw(canvas, context(), {}, {}, {}).has_value());
        // The one entry is the parent's own, logged before it failed.
        EXPECT_EQ(column.log.size(), 1u);
    }

    TEST(PixelSize, TruncatesAndSaturates)
    {
        // 1234.95 must become 1234, so the fraction is dropped, not rounded. Negative values and
        // NaN give 0, and anything from 2^32 up gives the largest 32-bit value. These limits
        // matter because converting an out-of-range float to an integer directly is undefined
        // behaviour in C++.
        EXPECT_EQ(to_pixel_size(484.05f * 3.0f), 1452u);
        EXPECT_EQ(to_pixel_size(411.65f * 3.0f), 1234u);
        EXPECT_EQ(to_pixel_size(0.99f), 0u);
        EXPECT_EQ(to_pixel_size(-5.0f), 0u);
        EXPECT_EQ(to_pixel_size(std::nanf("")), 0u);
        EXPECT_EQ(to_pixel_size(4294967040.0f), 4294967040u); // the largest float below 2^32
        EXPECT_EQ(to_pixel_size(4294967296.0f), 4294967295u);
        EXPECT_EQ(to_pixel_size(std::numeric_limits<float>::infinity()), 4294967295u);
    }

    TEST(DrawRoot, CanvasFromTheMeasuredTree)
    {
        Log log;
        Children children;
        // The margins count towards the root's content: 240.05 + 3 = 243.05 wide and 126 + 4 = 130
        // high. The root then adds 122 on the left and right and 82 at the top and bottom.
        auto background = std::make_unique<Probe>(fixed(240.05f, 126, { 3, 0, 4, 0 }), &log);
        const Probe* pb = background.get();
        children.push_back(std::move(background));
        Container root(std::move(children));
        auto canvas = draw_root(root, context());
        ASSERT_TRUE(canvas.has_value()) << canvas.error().message();
        // 243.05 + 244 = 487.05 -> 1461.15 px; 130 + 164 = 294 -> 882 px.
        EXPECT_EQ(canvas->width(), 1461u);
        EXPECT_EQ(canvas->height(), 882u);
        // The child starts inside the root's border, moved by its own margin: 122 + 3 and 82 + 4.
        // Positions stay in layout units; only the canvas size is scaled here.
        EXPECT_EQ(log.front(), (std::pair { pb, RenderParams { 125, 86 } }));
    }

    TEST(DrawRoot, WorkedExampleTruncatesNotRounds)
    {
        Children children;
        children.push_back(std::make_unique<Probe>(fixed(240.05f, 126), nullptr));
        Container root(std::move(children));
        // 240.05 + 244 = 484.05, which scales to 1452.15 and loses its fraction. The height is
        // (126 + 164) * 3 = 870.
        EXPECT_FLOAT_EQ(root.parsed_style().width, 484.05f);
        auto canvas = draw_root(root, context());
        ASSERT_TRUE(canvas.has_value());
        EXPECT_EQ(canvas->width(), 1452u);
        EXPECT_EQ(canvas->height(), 870u);
    }

    TEST(DrawRoot, EmptyChildStillGivesTheBorder)
    {
        Children children;
        // A default style measures zero, so only the border is left: 244 * 3 = 732 and 164 * 3 =
        // 492.
        children.push_back(std::make_unique<Probe>(RawComponentStyle {}, nullptr));
        Container root(std::move(children));
        auto canvas = draw_root(root, context());
        ASSERT_TRUE(canvas.has_value());
        EXPECT_EQ(canvas->width(), 732u);
        EXPECT_EQ(canvas->height(), 492u);
    }

    TEST(DrawRoot, HiddenChildStillSizesTheCanvas)
    {
        Log log;
        Children children;
        auto hidden = std::make_unique<Probe>(fixed(100, 10), &log);
        hidden->m_visible = false;
        children.push_back(std::move(hidden));
        Container root(std::move(children));
        auto canvas = draw_root(root, context());
        ASSERT_TRUE(canvas.has_value());
        // The hidden child's width is still in the sum: (100 + 244) * 3 = 1032.
        EXPECT_EQ(canvas->width(), 1032u);
        EXPECT_TRUE(log.empty());
    }

    TEST(DrawRoot, SecondChildFailingGivesNoCanvas)
    {
        Log log;
        Children children;
        children.push_back(std::make_unique<Probe>(fixed(10, 10), &log));
        auto failing = std::make_unique<Probe>(fixed(10, 10), &log);
        failing->m_error = RenderError::unknown_background_theme("Sea");
        children.push_back(std::move(failing));
        Container root(std::move(children));
        auto canvas = draw_root(root, context());
        ASSERT_FALSE(canvas.has_value());
        // The render member is set when a component failed while drawing, and it is empty when the
        // canvas itself could not be made, as in the next test.
        ASSERT_TRUE(canvas.error().render.has_value());
        EXPECT_EQ(canvas.error().message(), "Unable to parse unknown background theme Sea");
        // Both children were reached, and the first one drew without error, yet the caller gets no
        // partly drawn canvas.
        EXPECT_EQ(log.size(), 2u);
    }

    TEST(DrawRoot, CanvasThatCannotBeMadeIsAnErrorWithAMessage)
    {
        Children children;
        // About 3e9 pixels wide after scaling. That still fits in 32 bits, so the size is not
        // clamped and the failure comes from creating the canvas.
        children.push_back(std::make_unique<Probe>(fixed(1e9f, 10), nullptr));
        Container root(std::move(children));
        auto canvas = draw_root(root, context());
        ASSERT_FALSE(canvas.has_value());
        EXPECT_FALSE(canvas.error().render.has_value());
        EXPECT_NE(canvas.error().message().find("canvas"), std::string::npos) << canvas.error().message();
    }

} // namespace
} // namespace generator::components
