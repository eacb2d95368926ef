# libcurl for HTTP downloads, loaded by name with the first download (only its headers here);
# zlib linked for the gzip streams (its run-time binding in the same module loads "libz.so.1"
# by name besides).
ostrel_pkg_module(ZLIB zlib)
ostrel_folder_link(ostrel_headers_curl PkgConfig::ZLIB)
# pugixml for the XML document model, libgcrypt for enciphered XML files.
ostrel_pkg_module(PUGIXML pugixml)
ostrel_pkg_module(GCRYPT libgcrypt)
ostrel_folder_link(PkgConfig::PUGIXML PkgConfig::GCRYPT)
