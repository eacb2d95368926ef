# OpenAL and libvorbisfile are loaded at run time ("libopenal.so.1", "libvorbisfile.so.3"):
# only their headers, for types and constants.
ostrel_folder_link(ostrel_headers_openal ostrel_headers_vorbisfile)
