#pragma once

#include <QString>

// The folders the window's file dialogs open in, per platform.

// Where profiles are installed: the system's colour folder on Windows; on
// Linux the user's own icc folder when there is one, else the system's.
QString profileFolder();

// The user's documents folder, where grabbed ramps are proposed.
QString documentsFolder();
