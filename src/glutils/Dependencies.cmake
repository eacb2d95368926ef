# OpenGL through libepoxy: every entry point is resolved at run time.
ostrel_pkg_module(EPOXY epoxy)
ostrel_folder_link(PkgConfig::EPOXY)
