# Bullet for the rigid-body physics of the world root (dynamics, collision and its linear
# math; the soft-body library is not used).
ostrel_pkg_module(BULLET bullet)
ostrel_folder_link(PkgConfig::BULLET)
