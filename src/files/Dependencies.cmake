# libcurl for HTTP downloads; zlib is loaded at run time ("libz.so.1"), so only its headers.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
ostrel_folder_link(PkgConfig::CURL ostrel_headers_zlib)
# pugixml for the XML document model, libgcrypt for enciphered XML files.
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
ostrel_folder_link(PkgConfig::PUGIXML PkgConfig::GCRYPT)
