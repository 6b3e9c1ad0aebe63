#include "snapshot.h"

#include <algorithm>

#include "code.h"
#include "components/background.h"
#include "components/breadcrumbs.h"
#include "components/code_block.h"
#include "components/editor/code.h"
#include "components/editor/mac_title_bar.h"
#include "components/line_number.h"
#include "components/rect.h"
#include "components/watermark.h"

namespace generator {

using namespace components;

namespace {

    template<typename... Ts> Children children_of(std::unique_ptr<Ts>... children)
    {
        Children list;
        list.reserve(sizeof...(children));
        (list.push_back(std::move(children)), ...);
        return list;
    }

    // The fonts the picture's texts are laid out in, at their sizes in pixels.
    std::vector<FontUse> fonts_in_use(const config::TakeSnapshotParams& params, float scale_factor)
    {
        std::vector<FontUse> uses;
        uses.push_back({ params.code_font_family, FamilyFallback::Monospace, 15.0f * scale_factor });
        if (params.start_line_number)
            uses.push_back({ params.code_font_family, FamilyFallback::Monospace, 14.0f * scale_factor });
        if (params.has_breadcrumbs)
            uses.push_back({ params.code_font_family, FamilyFallback::Monospace, 12.0f * scale_factor });
        if (!params.watermark.empty())
            uses.push_back({ params.watermark_font_family, FamilyFallback::Engine, 20.0f * scale_factor });
        return uses;
    }

} // namespace

SnapshotTree build_snapshot_tree(config::TakeSnapshotParams params, timing::CallTimer* timer)
{
    // One full copy, shared read-only by every component; the builder takes the strings it keeps
    // over from the incoming record.
    ComponentContext context { std::make_shared<const config::TakeSnapshotParams>(params),
        params.scale.value_or(config::kDefaultScale) };
    context.timer = timer;
    context.colors = std::make_shared<const SharedPictureColors>(context.params);
    // One font system for every text of the picture, made when the first one is measured or drawn.
    context.fonts
        = std::make_shared<PictureFonts>(context.params->fonts_folder, canvas::FontCache::Shared, timer);
    context.fonts->make_ahead(fonts_in_use(*context.params, context.scale_factor));

    auto title_bar = std::make_unique<MacTitleBar>(
        8.0f, params.mac_window_bar ? MacTitleBar::Visibility::Shown : MacTitleBar::Visibility::Hidden);
    auto breadcrumbs = std::make_unique<Breadcrumbs>(
        Breadcrumbs::from_path(std::move(params.file_path), std::move(params.breadcrumbs_separator),
            params.has_breadcrumbs ? Breadcrumbs::Visibility::Shown : Breadcrumbs::Visibility::Hidden, 15.0f,
            context.params, context.scale_factor, context.fonts));
    // The code's layout is shared with the line-number column, which keeps each number beside the
    // first row of its line when a line wraps; it is measured when the layout first asks.
    auto code_layout = std::make_shared<CodeLayout>(
        20.0f, 15.0f, context.params, context.scale_factor, context.fonts, timer);
    auto line_number = std::make_unique<LineNumber>(
        LineNumber::create(params.code, params.start_line_number, 20.0f, code_layout));
    uint64_t const line_count = uint64_t(std::count(params.code.begin(), params.code.end(), '\n')) + 1;
    std::string prepared
        = params.tab_width ? prepare_code(params.code, *params.tab_width) : prepare_code(params.code);
    params.code = {};
    params.code.shrink_to_fit();
    auto code = std::make_unique<Code>(std::move(prepared), code_layout);
    auto code_block = std::make_unique<CodeBlock>(
        children_of(std::move(line_number), std::move(code)), code_layout, line_count);
    auto rect = std::make_unique<Rect>(
        16.0f, children_of(std::move(title_bar), std::move(breadcrumbs), std::move(code_block)));
    auto watermark = std::make_unique<Watermark>(std::move(params.watermark));
    auto background = std::make_unique<Background>(children_of(std::move(rect), std::move(watermark)));
    return SnapshotTree { std::move(context), Container(children_of(std::move(background))),
        std::move(code_layout) };
}

Result<canvas::Canvas, SnapshotError> take_snapshot(
    config::TakeSnapshotParams params, timing::CallTimer* timer)
{
    SnapshotTree tree = build_snapshot_tree(std::move(params), timer);
    // The code is highlighted first, while the font system is made on a helper: the first call of a
    // process spends most of its time on these two. A highlighting error still surfaces where the
    // code is drawn, after what is drawn before it.
    tree.code_layout->highlight();
    return draw_root(tree.root, tree.context);
}

} // namespace generator
