#pragma once

#include <QIcon>

// The application icon in every size the program carries (16 to 256 px).
// Also makes sure the compiled-in pictures are registered.
QIcon applicationIcon();
void initGamvexResources();
