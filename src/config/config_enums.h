// The enumerations of the settings records and their wire strings. The printer's own enumerations
// live in shared/ so that the backend's records can use them too; they come with this header.
#pragma once

#include "shared/printer_enums.h"
#include "shared/wire_enum.h"

namespace vostrel {

enum class SecondaryDisplayMode { off, mirror, image, imageMirror };
enum class SecondarySlideTransition { fade, slide };
enum class LanRole { captain, crew, off };

VOSTREL_ENUM_WIRE(SecondaryDisplayMode, off, {SecondaryDisplayMode::off, "off"},
                  {SecondaryDisplayMode::mirror, "mirror"}, {SecondaryDisplayMode::image, "image"},
                  {SecondaryDisplayMode::imageMirror, "image_mirror"})
VOSTREL_ENUM_WIRE(SecondarySlideTransition, fade, {SecondarySlideTransition::fade, "fade"},
                  {SecondarySlideTransition::slide, "slide"})
VOSTREL_ENUM_WIRE(LanRole, off, {LanRole::captain, "captain"}, {LanRole::crew, "crew"}, {LanRole::off, "off"})

} // namespace vostrel
