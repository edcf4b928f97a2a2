"""The two records and the function types of include/vorn_ext.h, for ctypes.

The members are declared in the header's order with the header's types, and
ctypes lays them out with the platform's natural alignment, as the C
compiler does. So one declaration gives both layouts: in a 32-bit process
every member is one 32-bit word (the fixed layout the header checks), in a
64-bit one the pointers are 8 bytes wide and aligned to 8. The module must be
built for the same platform as this Python.

Every function of the interface is cdecl (the platform default elsewhere),
hence CFUNCTYPE, not WINFUNCTYPE, on Windows too.
"""

import ctypes

INTERFACE_VERSION = 1
"""What vorn_ext_get_version() returns for the interface declared here."""

MESSAGE_LEVEL = 100
"""The level the extension passes to the host's message function."""

# The va_list argument of the message function is declared as an opaque
# pointer-sized value: see siminfo.trace for why that is right on the
# platforms this package formats trace lines on.
MESSAGE_FN = ctypes.CFUNCTYPE(
    ctypes.c_int, ctypes.c_uint32, ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p
)
MAP_REGION_FN = ctypes.CFUNCTYPE(
    ctypes.c_int,
    ctypes.c_uint32,
    ctypes.c_uint64,
    ctypes.c_uint64,
    ctypes.c_uint32,
    ctypes.c_uint32,
)

CREATE_FN = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_char_p)
DESTROY_FN = ctypes.CFUNCTYPE(None)
# vorn_ext_bool: one byte, of which only that byte is meaningful.
SETUP_FN = ctypes.CFUNCTYPE(ctypes.c_uint8)
RESET_FN = ctypes.CFUNCTYPE(ctypes.c_uint8)
_BYTES = ctypes.POINTER(ctypes.c_uint8)
READ_MEM_FN = ctypes.CFUNCTYPE(None, ctypes.c_uint32, _BYTES, ctypes.c_uint32)
WRITE_MEM_FN = ctypes.CFUNCTYPE(None, ctypes.c_uint32, _BYTES, ctypes.c_uint32)


class VornExtHost(ctypes.Structure):
    """vorn_ext_host, the host services record. The host owns it and must
    keep it alive, at the same address, while the module is bound; the
    module reads reverse_bytes (at every read), message and map_region."""

    _fields_ = [
        ("host_private0", ctypes.c_void_p),
        ("reverse_bytes", ctypes.c_uint8),
        ("host_private1", ctypes.c_uint8 * 3),
        ("message", MESSAGE_FN),
        ("host_private2", ctypes.c_void_p * 3),
        ("map_region", MAP_REGION_FN),
    ]


class VornExtDesc(ctypes.Structure):
    """vorn_ext_desc, the module's descriptor: read it, never write it."""

    _fields_ = [
        ("host", ctypes.POINTER(VornExtHost)),
        ("host_handle", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("create", CREATE_FN),
        ("destroy", DESTROY_FN),
        ("setup", SETUP_FN),
        ("reset", RESET_FN),
        ("read_mem", READ_MEM_FN),
        ("write_mem", WRITE_MEM_FN),
    ]


GET_VERSION_FN = ctypes.CFUNCTYPE(ctypes.c_int32)
INIT_FN = ctypes.CFUNCTYPE(
    ctypes.POINTER(VornExtDesc), ctypes.POINTER(VornExtHost), ctypes.c_uint32
)
