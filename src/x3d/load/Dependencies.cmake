# nlohmann-json (header-only) holds the Spine skeletons that the JSON reader of ui parses.
find_package(nlohmann_json REQUIRED)
ostrel_folder_link(nlohmann_json::nlohmann_json)
