/*
 * Carries an invocation to an exit status. Help and listings are written straight to `out`; a
 * picture passes through reading, cutting to the chosen lines, conversion to parameters, and then
 * delivery as a saved file or as a PNG served to the clipboard from the background. The first step
 * that fails ends the run with its message on `err`.
 */
#include "run.h"

#include "background_copy.h"
#include "canvas/png.h"
#include "clipboard/clipboard.h"
#include "components/interface/render_error.h"
#include "input.h"
#include "listing.h"
#include "save.h"
#include "settings.h"
#include "snapshot.h"
#include "textmate/theme/theme_folder.h"

#ifndef CODEPIX_VERSION
#error "CODEPIX_VERSION must be set by the build"
#endif

namespace codepix {

namespace {

    // Used for both the theme listing and the picture, so --list-themes shows the folder a picture
    // would use.
    std::string themes_folder_of(const Invocation& invocation, const Surroundings& surroundings)
    {
        return invocation.themes_folder.value_or(surroundings.program_folder + "/themes");
    }

    // The module says only "Highlight code failed!" for a themes folder it cannot use or a theme it
    // lacks; the command line can say which.
    void explain_highlight_failure(const generator::config::TakeSnapshotParams& params, std::ostream& err)
    {
        // Loads the folder afresh, only once a picture has failed. When it loads and has the
        // theme, nothing is added to the message already printed.
        auto folder = generator::textmate::ThemeFolder::load(params.themes_folder);
        if (!folder)
            err << "codepix: the themes folder cannot be used: " << folder.error() << "\n";
        else if (!folder->contains(params.theme))
            err << "codepix: no theme " << params.theme << " in " << params.themes_folder
                << " (--list-themes lists them)\n";
    }

    // The picture encoded as the clipboard serves it; the canvas is released before this returns.
    generator::Result<std::vector<uint8_t>, std::string> picture_as_png(
        generator::config::TakeSnapshotParams params)
    {
        auto canvas = generator::take_snapshot(std::move(params));
        // Reduced to its text, because make_picture compares failures as strings.
        if (!canvas)
            return generator::make_error(canvas.error().message());
        return generator::canvas::encode_png(*canvas);
    }

    int fail(std::ostream& err, const std::string& message)
    {
        err << "codepix: " << message << "\n";
        return kExitFailure;
    }

    // Any delivery other than File takes the clipboard branch, so this relies on parse_arguments
    // having required --output or --copy for a picture.
    int make_picture(const Invocation& invocation, const Surroundings& surroundings, std::ostream& err)
    {
        auto text = read_input(invocation.input_path);
        if (!text)
            return fail(err, text.error());
        std::string code = std::move(*text);
        if (invocation.lines) {
            auto selected = select_lines(code, *invocation.lines);
            if (!selected)
                return fail(err, selected.error());
            code = std::move(*selected);
        }
        // A file's last line ends with a line feed; passed on, it would draw one more, empty line.
        if (!code.empty() && code.back() == '\n')
            code.pop_back();

        // The code is already cut and stripped here, so the line count in snapshot_params matches
        // what is drawn: "a\nb\n" arrives as "a\nb", two lines.
        SettingsInputs inputs { std::move(code), themes_folder_of(invocation, surroundings),
            surroundings.home };
        auto params = snapshot_params(invocation, inputs);
        if (!params)
            return fail(err, params.error());
        // Copied before either branch moves the parameters away; the theme and its folder are
        // still needed afterwards.
        const generator::config::TakeSnapshotParams kept = *params; // for explaining a failure

        // The two deliveries report errors of different types, so the message text is what they
        // have in common to recognise this failure by.
        const std::string highlight_failed = generator::RenderError::highlight_code_failed().message();
        std::string failure;
        if (invocation.delivery == Delivery::File) {
            auto saved = generator::save_snapshot(std::move(*params));
            if (saved)
                return kExitSuccess;
            failure = saved.error().message;
        } else {
            // Read before the fork, on the only thread.
            auto displays = generator::clipboard::Displays::from_environment();
            auto png = picture_as_png(std::move(*params));
            if (png) {
                auto served = serve_in_background(std::move(*png), displays);
                if (served)
                    return kExitSuccess;
                failure = served.error();
            } else {
                failure = png.error();
            }
        }
        // The status is ignored because an explanation may still follow on `err`.
        fail(err, failure);
        if (failure == highlight_failed)
            explain_highlight_failure(kept, err);
        return kExitFailure;
    }

} // namespace

int run(const Invocation& invocation, const Surroundings& surroundings, std::ostream& out, std::ostream& err)
{
    switch (invocation.action) {
    case Action::Help:
        out << help_text();
        return kExitSuccess;
    case Action::Version:
        // Adjacent literals are joined at compile time, so CODEPIX_VERSION has to be defined as a
        // quoted string.
        out << "codepix " CODEPIX_VERSION "\n";
        return kExitSuccess;
    case Action::ListLanguages:
        out << language_listing();
        return kExitSuccess;
    case Action::ListThemes: {
        auto listing = theme_listing(themes_folder_of(invocation, surroundings));
        if (!listing)
            return fail(err, listing.error());
        out << *listing;
        return kExitSuccess;
    }
    case Action::Picture:
        return make_picture(invocation, surroundings, err);
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return kExitFailure;
}

} // namespace codepix
