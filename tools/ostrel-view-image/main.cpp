// ostrel-view-image: browse, zoom and pan images.
#include "ViewerMain.h"

int main(int argc, char** argv) { return ostrel::ViewerMain(argc, argv); }
