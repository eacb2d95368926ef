# The tests write their own Ogg Vorbis files with libvorbisenc; only the test binary links it
# (the engine loads libvorbisfile at run time).
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
target_link_libraries(${target} PRIVATE PkgConfig::VORBISENC)
