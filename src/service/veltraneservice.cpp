// Program entry of the folder-watch service.
#include "framework/application.h"

int main() {
    InitApplication();
    return 0;
}
