/* Entry point of a launcher: the payload block is linked in by the build
 * (see launcher/CMakeLists.txt, vantrel_add_onefile). */
#include "launcher/launcher.h"

extern const unsigned char vantrel_attached_payload[];

int main(int argc, char **argv) { return launcher_main(argc, argv, vantrel_attached_payload); }
