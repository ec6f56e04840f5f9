#pragma once

// libfuse 3's low-level interface, at the one API version the daemon uses.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
