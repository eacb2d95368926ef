# Bullet for the rigid-body physics of the world root (dynamics, collision and its linear
# math; the soft-body library is not used).
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
ostrel_folder_link(PkgConfig::BULLET)
