# The native window: GTK 3 on X11, with GLX (through libepoxy, linked by glutils) for the
# OpenGL context and XRandR for display-mode changes.
ostrel_pkg_module(GTK3 gtk+-3.0)
ostrel_pkg_module(X11 x11)
ostrel_pkg_module(XRANDR xrandr)
ostrel_pkg_module(FONTCONFIG fontconfig)
ostrel_folder_link(PkgConfig::GTK3 PkgConfig::X11 PkgConfig::XRANDR PkgConfig::FONTCONFIG)
