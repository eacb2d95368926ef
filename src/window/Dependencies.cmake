# The native window: GTK 3 on X11, with GLX (through libepoxy, linked by glutils) for the
# OpenGL context and XRandR for display-mode changes.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XRANDR REQUIRED IMPORTED_TARGET xrandr)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
ostrel_folder_link(PkgConfig::GTK3 PkgConfig::X11 PkgConfig::XRANDR PkgConfig::FONTCONFIG)
