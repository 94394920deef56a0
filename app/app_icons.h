#pragma once
// The program's own images: toolbar buttons and the list's built-in images.
// A theme icon of the desktop is used where the desktop has one; otherwise
// the image is drawn here.

#include <QIcon>

enum class BuiltinImage {
    Placeholder,   // list image 0
    Database,      // list image 1: a row without an icon of its own
    NotConnected,  // list image 2: the not-connected row
    DocText,       // list image 3: Doc text databases (creator 'REAd')
    Handheld,
    Desktop,
    Folder,
    File,
};

// The image drawn at `size` pixels (the theme is not consulted).
QIcon BuiltinIcon(BuiltinImage image, int size);
// Large (32) and small (16) pixmaps of a built-in image in one icon.
QIcon BuiltinIconFamily(BuiltinImage image);
// The icon of a toolbar command.
QIcon ToolbarIcon(int command);
// The program's window icon.
QIcon AppIcon();
// Chooses a theme that has full-colour icons when the desktop sets none.
void SetupIconTheme();
