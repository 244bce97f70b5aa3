/* Entry point of a launcher: the payload block is linked in by the build
 * (see launcher/CMakeLists.txt, vantrel_add_onefile). */
#include "launcher/launcher.h"

#include <stdint.h>

extern const unsigned char vantrel_attached_payload[];
extern const uint64_t vantrel_attached_payload_size;

int main(int argc, char **argv) {
  return launcher_main(argc, argv, vantrel_attached_payload, (size_t)vantrel_attached_payload_size);
}
