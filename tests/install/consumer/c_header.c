/* The host-facing header compiles as C with nothing else included first. */
#include "vorn_ext.h"

int consumer_interface_version(void) {
    return VORN_EXT_INTERFACE_VERSION;
}
