// The reelvane executable: start-up lives in app::app_entry.
#include "app/app.h"

int main(int argc, char** argv) { return app::app_entry(argc, argv); }
