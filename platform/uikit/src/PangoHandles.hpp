#pragma once

#include <glib-object.h>
#include <pango/pango.h>

#include <memory>
#include <string>

// pango's objects, each released the one way pango asks for, in one place for uikit's text layout and
// font registry. Each owner adopts the reference it is given.

namespace pango_handles {
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct FreeDescription {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
struct UnrefAttributes {
    void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};
struct FreeIter {
    void operator()(PangoLayoutIter* iter) const { pango_layout_iter_free(iter); }
};
} // namespace pango_handles

// A GObject reference (a layout, font, fontset).
template <class T> using GObjectRef = std::unique_ptr<T, pango_handles::Unref>;
using FontDescriptionHandle = std::unique_ptr<PangoFontDescription, pango_handles::FreeDescription>;
using AttributeListHandle = std::unique_ptr<PangoAttrList, pango_handles::UnrefAttributes>;
using LayoutIterHandle = std::unique_ptr<PangoLayoutIter, pango_handles::FreeIter>;

// A string pango allocated, copied out and freed.
inline std::string takeGString(char* text)
{
    std::string copied = text != nullptr ? text : "";
    g_free(text);
    return copied;
}
