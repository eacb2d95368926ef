# OpenGL through libepoxy: every entry point is resolved at run time.
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
ostrel_folder_link(PkgConfig::EPOXY)
