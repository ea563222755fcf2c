// Windows icon files: Image_read_ico (the best entry: 32-bit ones first, then
// the largest; PNG or uncompressed 24/32-bit DIB data, the AND mask unread)
// and Image_write_ico (one 32-bit DIB entry of at most 256 x 256), both
// declared with the dispatch. This header only names the module.
#pragma once

#include "image/dispatch/dispatch.h"
