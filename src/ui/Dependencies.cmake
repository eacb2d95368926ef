# nlohmann-json (header-only) parses component design files.
find_package(nlohmann_json REQUIRED)
ostrel_folder_link(nlohmann_json::nlohmann_json)
ostrel_folder_link(ostrel_headers_freetype)
