# libcurl for HTTP downloads, loaded by name with the first download (only its headers here);
# zlib linked for the gzip streams (its run-time binding in the same module loads "libz.so.1"
# by name besides).
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
ostrel_folder_link(ostrel_headers_curl PkgConfig::ZLIB)
# pugixml for the XML document model, libgcrypt for enciphered XML files.
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
ostrel_folder_link(PkgConfig::PUGIXML PkgConfig::GCRYPT)
