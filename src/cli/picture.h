#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "cli/options.h"
#include "ramp/gammaramp.h"

// A picture's size in pixels, each side 16 .. 16384.
struct PictureSize {
    int width = 640;
    int height = 480;
};

// "WxH" (or "WXH").
std::optional<PictureSize> parsePictureSize(std::string_view text);

// The size given with --size (usage error when it is not a size), or the
// default size.
std::optional<PictureSize> pictureSizeOption(const char *command, const Options &options, int &exitCode);

// Draws the curves of `ramp` into a PNG picture at `output`. Drawing needs
// Qt, gamvexctl does not: the picture helper (gamvex-plot) draws it, with the
// ramp on its standard input; its messages reach stderr as they are. The exit
// status (FileError too when the helper is missing or cannot be run).
int drawPicture(const GammaRamp &ramp, const std::filesystem::path &output, PictureSize size);
