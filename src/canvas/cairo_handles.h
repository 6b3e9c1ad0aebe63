/*
 * Ties each C handle to its library's release call through a stateless deleter, so a unique_ptr
 * returns it on scope exit and skips null. An owner takes over a reference the caller already
 * holds; a borrowed pointer must be referenced or copied first.
 */
#pragma once

// RAII owners for the Cairo, Pango and fontconfig handles used inside the canvas facility and the
// text renderer. Internal to src/canvas/ and src/text.cpp.

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib-object.h>
#include <memory>
#include <pango/pango.h>

namespace generator::canvas {

// Drops one reference. Pixels given to cairo_image_surface_create_for_data are not freed here and
// must outlive the surface.
struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct CairoPatternDeleter {
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
// Taking void* lets one deleter serve every GObject type.
struct GObjectDeleter {
    void operator()(void* object) const { g_object_unref(object); }
};
struct PangoAttrListDeleter {
    void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};
// Descriptions have no reference count, so this frees outright.
struct PangoFontDescriptionDeleter {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
struct FcConfigDeleter {
    void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};

using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;
using CairoContext = std::unique_ptr<cairo_t, CairoDeleter>;
using CairoPattern = std::unique_ptr<cairo_pattern_t, CairoPatternDeleter>;
template<typename T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;
using PangoAttrListPtr = std::unique_ptr<PangoAttrList, PangoAttrListDeleter>;
using PangoFontDescriptionPtr = std::unique_ptr<PangoFontDescription, PangoFontDescriptionDeleter>;
using FcConfigPtr = std::unique_ptr<FcConfig, FcConfigDeleter>;

} // namespace generator::canvas
